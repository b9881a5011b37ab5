#pragma once
// The chart control library Kurvolin as hosts see it: its ids, its creation
// name and the dual interface _Graph of the control Graph. A host needs
// nothing else to create and drive the control through the library's entry
// points (see graph/com/registry.h for finding and loading it).

#include "graph/com/comtypes.h"

namespace kurvolin {

inline constexpr char GraphProgId[] = "Kurvolin.Graph";

inline constexpr com::GUID LIBID_Kurvolin{
    0x04D8E482,
    0x90AE,
    0x4002,
    {0x99, 0x89, 0xF3, 0x7F, 0x36, 0xFF, 0x51, 0x29}};
inline constexpr com::CLSID CLSID_Graph{
    0x71DB9AB0,
    0x6505,
    0x4D67,
    {0xBF, 0x39, 0x3A, 0x1C, 0x87, 0xB8, 0xAB, 0x41}};
inline constexpr com::IID IID__Graph{
    0xAF92AB6A,
    0x7B75,
    0x417E,
    {0x85, 0xFB, 0xBA, 0xF9, 0x68, 0xDA, 0x02, 0xAA}};
inline constexpr com::IID DIID___Graph{
    0x1E960706,
    0xBB2B,
    0x43F2,
    {0xA7, 0xF3, 0x3A, 0x4C, 0x96, 0x03, 0xBB, 0xD2}};

// Dispatch ids of the nine methods.
namespace dispid {
inline constexpr com::DISPID GetLineBackColor = 0x60030003;
inline constexpr com::DISPID Update = 0x60030004;
inline constexpr com::DISPID Update_FrameText = 0x60030005;
inline constexpr com::DISPID Update_Background = 0x60030006;
inline constexpr com::DISPID DrawPoint = 0x60030011;
inline constexpr com::DISPID FileExists = 0x60030014;
inline constexpr com::DISPID Init = 0x60030015;
inline constexpr com::DISPID Refreshs = 0x60030016;
inline constexpr com::DISPID Update_LabelLine = 0x60030017;
} // namespace dispid

// The methods in their dual form: each returns a status code; by-reference
// parameters are pointers the control reads and leaves unchanged.
struct _Graph : com::IDispatch {
  virtual com::HRESULT GetLineBackColor(std::uint8_t Idx,
                                        com::Variant *result) = 0;
  virtual com::HRESULT Update(double *Valo, std::uint8_t *Index) = 0;
  virtual com::HRESULT Update_FrameText(QString *Txt) = 0;
  virtual com::HRESULT Update_Background(std::int32_t Bgcolor,
                                         std::uint8_t Idx) = 0;
  virtual com::HRESULT DrawPoint(std::int16_t NewY, std::uint8_t Index,
                                 std::int32_t hPen) = 0;
  virtual com::HRESULT FileExists(const QString &sFile,
                                  std::int16_t *result) = 0;
  virtual com::HRESULT Init(const QString &sFormName) = 0;
  virtual com::HRESULT Refreshs(std::int16_t counter) = 0;
  virtual com::HRESULT Update_LabelLine(QString *Txt, std::uint8_t *Idx) = 0;

protected:
  ~_Graph() = default;
};

} // namespace kurvolin
