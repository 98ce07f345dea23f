// The steps of BuildAnimation, shared by the build in this process and the plug-in
// runner (montage-probe serve), so that both check a plug-in's settings alike.
#ifndef MONTAGE_HOST_ANIMATION_BUILD_H
#define MONTAGE_HOST_ANIMATION_BUILD_H

#include <vector>

#include "montage/animation.h"
#include "montage/plugin.h"

namespace montage::detail {

// Refuses an input count outside 1..kMaxInputs: a HostError of kind kBadValue for the
// field "inputs".
void CheckInputCount(int inputs);

// The keyframes `effect` gives for `inputs` inputs, per input as the plug-in gave them.
std::vector<std::vector<KeyFrame>> SettingsOf(Effect& effect, int inputs);

// The animation of the template `info` from the settings its plug-in gave for `inputs`
// inputs: the tracks in interpolation order. Settings for another number of inputs are
// a HostError of kind kPluginFailed naming the template.
Animation AnimationOf(TemplateInfo info, int inputs, std::vector<std::vector<KeyFrame>> settings);

}  // namespace montage::detail

#endif  // MONTAGE_HOST_ANIMATION_BUILD_H
