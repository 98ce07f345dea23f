// What the studio's API answers in JSON: the catalog, a template, an upload, a render,
// a session's state with the limits its page must keep to, and the placeholder colours
// of a session's inputs. The page (web/) reads these and nothing else; each field is
// named here once.
//
// Threads: as the objects they read (every one may be read from any thread).
#ifndef MONTAGE_STUDIO_ROUTES_JSON_VIEWS_H
#define MONTAGE_STUDIO_ROUTES_JSON_VIEWS_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "media_store.h"
#include "plugin_shelf.h"
#include "render_queue.h"
#include "session.h"

namespace studio {

// The templates of the shelf, its broken plug-ins with their reasons, the folders looked
// in, and the size of the gallery's preview strips.
[[nodiscard]] nlohmann::json CatalogJson(const ShelfState& shelf,
                                         const std::vector<std::filesystem::path>& directories);
[[nodiscard]] nlohmann::json TemplateJson(const TemplateEntry& entry);
[[nodiscard]] nlohmann::json MediaJson(const MediaItem& item);
[[nodiscard]] nlohmann::json RenderJson(const RenderJob& job);

// A session's state: its settings, template, timeline layout, media (named as its
// project names them), song, whether it has a project, and renders, the
// shelf's `generation`, and "limits": the upload limits of `media` and what it holds,
// and the range of each setting the page offers (render_settings.h).
[[nodiscard]] nlohmann::json SessionJson(Session& session, std::uint64_t generation, const MediaStore& media,
                                         const std::vector<std::shared_ptr<RenderJob>>& renders);

// {"inputs": N, "colours": ["#rrggbb", ...]}: the colour of each input's placeholder
// card (montage::PlaceholderColour), for `inputs` inputs.
[[nodiscard]] nlohmann::json PlaceholderColoursJson(int inputs);

}  // namespace studio

#endif  // MONTAGE_STUDIO_ROUTES_JSON_VIEWS_H
