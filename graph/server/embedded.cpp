/*
 * Builds the type library text and the toolbox bitmap at compile time into one constant record,
 * placed in a section of its own in the library file. At run time embeddedResource looks up an
 * entry in that record, typeLibrary parses the text it returns, and graphInterface takes one
 * interface description from the result. The last two keep their result in a static, made on first
 * use, so no set-up call is needed.
 */
#include "graph/server/embedded.h"

#include "graph/com/kurvolin.h"
#include "graph/com/resources.h"

#include <array>

namespace kurvolin::server {

namespace {

// The type library in its text form (see graph/com/typelib.h).
constexpr char TypeLibText[] =
    "KVTLB 1\n"
    "library Kurvolin {04D8E482-90AE-4002-9989-F37F36FF5129} version=1.0 "
    "lcid=0x0409 syskind=win32 flags=control helpstring=\"Kurvolin\"\n"
    "coclass Graph {71DB9AB0-6505-4D67-BF39-3A1C87B8AB41} flags=control "
    "progid=Kurvolin.Graph default=_Graph source=__Graph\n"
    "interface _Graph {AF92AB6A-7B75-417E-85FB-BAF968DA02AA} base=IDispatch "
    "flags=dual,hidden,nonextensible,oleautomation\n"
    "method GetLineBackColor 0x60030003 VARIANT Idx:UI1\n"
    "method Update 0x60030004 void Valo:R8:ref Index:UI1:ref\n"
    "method Update_FrameText 0x60030005 void Txt:BSTR:ref\n"
    "method Update_Background 0x60030006 void Bgcolor:I4 Idx:UI1\n"
    "method DrawPoint 0x60030011 void NewY:I2 Index:UI1 hPen:I4\n"
    "method FileExists 0x60030014 BOOL sFile:BSTR\n"
    "method Init 0x60030015 void sFormName:BSTR\n"
    "method Refreshs 0x60030016 void counter:I2\n"
    "method Update_LabelLine 0x60030017 void Txt:BSTR:ref Idx:UI1:ref\n"
    "dispinterface __Graph {1E960706-BB2B-43F2-A7F3-3A4C9603BBD2}\n";

// The toolbox bitmap: 16 x 15 pixels in the 16 standard colours.
constexpr int IconWidth = 16;
constexpr int IconHeight = 15;
// A row needs exactly IconWidth characters, since makeBitmap reads them in pairs by index.
constexpr const char *IconRows[IconHeight] = {
    "################", //
    "#..............#", //
    "#.......r......#", //
    "#......r.r.....#", //
    "#.....r...r...r#", //
    "#....r.....r.r.#", //
    "#bb.r.......r..#", //
    "#..br..........#", //
    "#..rb......bb..#", //
    "#.r..b....b..b.#", //
    "#r....b..b....b#", //
    "#......bb......#", //
    "#kkkkkkkkkkkkkk#", //
    "#..............#", //
    "################", //
};
// Red, green, blue; the position in the table is the number that colourIndex returns.
constexpr unsigned char IconPalette[16][3] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
// Any letter not listed, the dot included, becomes 15, which is white.
constexpr int colourIndex(char c) {
  switch (c) {
  case '#':
    return 0;
  case 'g':
    return 2;
  case 'k':
    return 8;
  case 'r':
    return 9;
  case 'b':
    return 12;
  default:
    return 15;
  }
}
// Bitmap rows are padded to whole groups of four bytes: 16 pixels of 4 bits are 64 bits, (64 + 31)
// / 32 is 2, and 2 * 4 gives 8 bytes.
constexpr int RowBytes = ((IconWidth * 4 + 31) / 32) * 4;
constexpr int PixelBytes = RowBytes * IconHeight;
// File header, info header, palette and pixels: 14 + 40 + 64 + 120 = 238 bytes.
constexpr int BitmapSize = 14 + 40 + 16 * 4 + PixelBytes;

// Fills the array front to back through at, so the order of the calls is the file layout. The
// steps must add up to BitmapSize: writing past the end stops the compilation, writing less leaves
// zeros at the end.
constexpr std::array<unsigned char, BitmapSize> makeBitmap() {
  std::array<unsigned char, BitmapSize> b{};
  int at = 0;
  // Low byte first, as the bitmap format wants it, whatever the byte order of the machine.
  auto u16 = [&](unsigned v) {
    b[at++] = static_cast<unsigned char>(v & 0xFF);
    b[at++] = static_cast<unsigned char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  b[at++] = 'B';
  b[at++] = 'M';
  u32(BitmapSize);
  u32(0);
  // Where the pixels start: 118 bytes in, right after the palette.
  u32(14 + 40 + 16 * 4);
  u32(40);
  u32(IconWidth);
  // A positive height announces rows stored from the bottom up, which the pixel loop has to match.
  u32(IconHeight);
  u16(1);
  u16(4);
  u32(0);
  u32(PixelBytes);
  u32(3780);
  u32(3780);
  u32(16);
  u32(0);
  // Palette entries are stored as blue, green, red and a zero byte, the reverse of the table.
  for (const auto &c : IconPalette) {
    b[at++] = c[2];
    b[at++] = c[1];
    b[at++] = c[0];
    b[at++] = 0;
  }
  // Rows bottom-up, two pixels per byte, the left one in the high nibble.
  for (int y = IconHeight - 1; y >= 0; --y) {
    // A pair "#." gives (0 << 4) | 15, the byte 0x0F.
    for (int x = 0; x < IconWidth; x += 2)
      b[at++] = static_cast<unsigned char>((colourIndex(IconRows[y][x]) << 4) |
                                           colourIndex(IconRows[y][x + 1]));
    // At 16 pixels the 8 bytes are full and nothing is added; a width such as 20 would need it.
    for (int p = IconWidth / 2; p < RowBytes; ++p)
      b[at++] = 0;
  }
  return b;
}

// N counts the terminating zero, so it is stored too and is part of the size in the header.
template <std::size_t N>
constexpr std::array<char, N> textArray(const char (&s)[N]) {
  std::array<char, N> a{};
  for (std::size_t i = 0; i < N; ++i)
    a[i] = s[i];
  return a;
}

// Type names shorter than 12 characters are filled up with zeros by the array initialisation at
// the call.
constexpr com::ResourceHeader header(const char (&type)[12], std::uint32_t id,
                                     std::uint32_t size) {
  com::ResourceHeader h{{'K', 'V', 'R', 'S'}, {}, id, size};
  for (int i = 0; i < 12; ++i)
    h.type[i] = type[i];
  return h;
}

struct Resources {
  com::ResourceHeader typeLibHeader;
  std::array<char, sizeof(TypeLibText)> typeLib;
  com::ResourceHeader bitmapHeader;
  std::array<unsigned char, BitmapSize> bitmap;
};

// constinit makes the compiler lay down the finished bytes, so they stand in the file itself,
// where DllRegisterServer reads the type library back.
[[gnu::section("kvrsrc"), gnu::used]] constinit const Resources resources = {
    header({'T', 'Y', 'P', 'E', 'L', 'I', 'B'}, TypeLibResourceId,
           sizeof(TypeLibText)),
    textArray(TypeLibText),
    header({'B', 'I', 'T', 'M', 'A', 'P'}, ToolboxBitmapId, BitmapSize),
    makeBitmap(),
};

} // namespace

std::optional<QByteArray> embeddedResource(const QString &type,
                                           std::uint32_t id) {
  // Wraps the constant without copying it.
  const QByteArray section = QByteArray::fromRawData(
      reinterpret_cast<const char *>(&resources), sizeof resources);
  auto found = com::findResource(section, type, id);
  // Gives the result bytes of its own, so it does not depend on the library staying loaded.
  if (found)
    found->detach();
  return found;
}

const com::TypeLibrary &typeLibrary() {
  // Parsed once; the tests make sure it parses, so the empty fallback
  // (every dispatch call then fails) only guards a broken build.
  static const com::TypeLibrary lib = [] {
    const auto bytes =
        embeddedResource(QStringLiteral("TYPELIB"), TypeLibResourceId);
    const auto parsed = bytes ? com::TypeLibrary::parse(*bytes) : std::nullopt;
    return parsed.value_or(com::TypeLibrary());
  }();
  return lib;
}

// Holds a copy of the description, or an empty one when the type library lacks the interface.
const com::TypeDescription &graphInterface() {
  static const com::TypeDescription iface = [] {
    const com::TypeDescription *found = typeLibrary().find(IID__Graph);
    return found ? *found : com::TypeDescription();
  }();
  return iface;
}

} // namespace kurvolin::server
