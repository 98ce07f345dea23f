// Ids of the strings in a plug-in's string table. Plain macros: the C++ framework includes
// this header, and so does the resource script that the Windows build compiles into each
// DLL (cmake/plugin-strings.rc.in).
#ifndef MONTAGE_FRAMEWORK_RESOURCE_IDS_H
#define MONTAGE_FRAMEWORK_RESOURCE_IDS_H

// The effect's display name: the template's name.
#define IDS_EFFECT_NAME 101

#endif  // MONTAGE_FRAMEWORK_RESOURCE_IDS_H
