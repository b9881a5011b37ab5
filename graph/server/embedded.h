#pragma once
// What the control library carries in its own file: the type library
// (TYPELIB 1) and the toolbox bitmap (BITMAP 30000), and the description of
// _Graph read from that type library.

#include "graph/com/typelib.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace kurvolin::server {

inline constexpr std::uint32_t TypeLibResourceId = 1;
inline constexpr std::uint32_t ToolboxBitmapId = 30000;

// From the library loaded in this process.
std::optional<QByteArray> embeddedResource(const QString &type,
                                           std::uint32_t id);
const com::TypeLibrary &typeLibrary();
const com::TypeDescription &graphInterface();

} // namespace kurvolin::server
