#pragma once
// Resources a library carries in its file (its type library, its toolbox
// bitmap), found by type and id as on the platform. They stand in the ELF
// section "kvrsrc" as a run of entries: a 24-byte header ("KVRS", the type
// name in 12 bytes padded with zeros, the id and the size as 32-bit little
// endian numbers), then the bytes, padded to a multiple of 4.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace kurvolin::com {

inline constexpr char ResourceSectionName[] = "kvrsrc";

struct ResourceHeader {
  char magic[4];
  char type[12];
  std::uint32_t id;
  std::uint32_t size;
};
static_assert(sizeof(ResourceHeader) == 24);

// The resource in a run of entries as above.
std::optional<QByteArray> findResource(const QByteArray &section,
                                       const QString &type, std::uint32_t id);
// The resource in the file of a library (a 64-bit ELF file).
std::optional<QByteArray> readResourceFromFile(const QString &libraryFile,
                                               const QString &type,
                                               std::uint32_t id);

} // namespace kurvolin::com
