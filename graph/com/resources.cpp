#include "graph/com/resources.h"

#include <QFile>
#include <cstring>
#include <elf.h>

namespace kurvolin::com {

std::optional<QByteArray> findResource(const QByteArray &section,
                                       const QString &type, std::uint32_t id) {
  const QByteArray wanted = type.toLatin1();
  qsizetype at = 0;
  while (at + static_cast<qsizetype>(sizeof(ResourceHeader)) <=
         section.size()) {
    ResourceHeader h;
    std::memcpy(&h, section.constData() + at, sizeof h);
    if (std::memcmp(h.magic, "KVRS", 4) != 0)
      break;
    const qsizetype data = at + static_cast<qsizetype>(sizeof h);
    if (h.size > static_cast<std::uint64_t>(section.size() - data))
      break;
    const QByteArray name(
        h.type, static_cast<qsizetype>(strnlen(h.type, sizeof h.type)));
    if (h.id == id && name.compare(wanted, Qt::CaseInsensitive) == 0)
      return section.mid(data, h.size);
    at = data + ((static_cast<qsizetype>(h.size) + 3) & ~qsizetype(3));
  }
  return std::nullopt;
}

std::optional<QByteArray> readResourceFromFile(const QString &libraryFile,
                                               const QString &type,
                                               std::uint32_t id) {
  QFile file(libraryFile);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  const qint64 size = file.size();
  const uchar *base = file.map(0, size);
  if (!base || size < static_cast<qint64>(sizeof(Elf64_Ehdr)))
    return std::nullopt;
  Elf64_Ehdr eh;
  std::memcpy(&eh, base, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_shentsize != sizeof(Elf64_Shdr))
    return std::nullopt;
  const auto fits = [size](std::uint64_t offset, std::uint64_t length) {
    return offset <= static_cast<std::uint64_t>(size) &&
           length <= static_cast<std::uint64_t>(size) - offset;
  };
  if (!fits(eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)) ||
      eh.e_shstrndx >= eh.e_shnum)
    return std::nullopt;
  const auto header = [&](unsigned i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, base + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
    return sh;
  };
  const Elf64_Shdr names = header(eh.e_shstrndx);
  if (!fits(names.sh_offset, names.sh_size))
    return std::nullopt;
  const std::size_t wantedLength = sizeof(ResourceSectionName);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = header(i);
    if (sh.sh_name + wantedLength > names.sh_size)
      continue;
    const char *name =
        reinterpret_cast<const char *>(base + names.sh_offset + sh.sh_name);
    if (std::memcmp(name, ResourceSectionName, wantedLength) != 0 ||
        sh.sh_type == SHT_NOBITS || !fits(sh.sh_offset, sh.sh_size))
      continue;
    return findResource(
        QByteArray(reinterpret_cast<const char *>(base + sh.sh_offset),
                   static_cast<qsizetype>(sh.sh_size)),
        type, id);
  }
  return std::nullopt;
}

} // namespace kurvolin::com
