#include "graph/com/comtypes.h"
#include "graph/com/variant.h"

#include <gtest/gtest.h>

using namespace kurvolin::com;

TEST(Variant, ConvertsAsAutomationConvertsArguments) {
  struct Case {
    const char *what;
    Variant in;
    std::uint16_t to;
    HRESULT hr;
    double number; // the result read as a number, when it converts
  };
  const Case cases[] = {
      {"double to byte, halves to even", Variant::r8(2.5), VT_UI1, S_OK, 2},
      {"double to byte", Variant::r8(3.5), VT_UI1, S_OK, 4},
      {"byte range", Variant::i4(256), VT_UI1, DISP_E_OVERFLOW, 0},
      {"negative byte", Variant::i2(-1), VT_UI1, DISP_E_OVERFLOW, 0},
      {"16-bit range", Variant::r8(32767.4), VT_I2, S_OK, 32767},
      {"16-bit overflow", Variant::r8(32767.5), VT_I2, DISP_E_OVERFLOW, 0},
      {"text to double", Variant::str(" 12.5 "), VT_R8, S_OK, 12.5},
      {"text that is no number", Variant::str("12a"), VT_R8,
       DISP_E_TYPEMISMATCH, 0},
      {"True is -1", Variant::boolean(true), VT_I4, S_OK, -1},
      {"empty is 0", Variant(), VT_I2, S_OK, 0},
      {"error is no number", Variant::error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH,
       0},
  };
  for (const Case &c : cases) {
    Variant out;
    EXPECT_EQ(changeType(c.in, c.to, out), c.hr) << c.what;
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(out.vt, c.to) << c.what;
      Variant n;
      ASSERT_EQ(changeType(out, VT_R8, n), S_OK);
      EXPECT_EQ(n.dblVal, c.number) << c.what;
    }
  }
}

TEST(Variant, TextsFollowTheLocaleAndReferencesAreFollowed) {
  Variant out;
  ASSERT_EQ(
      changeType(Variant::str("12,5"), VT_R8, out, QLocale(QLocale::German)),
      S_OK);
  EXPECT_EQ(out.dblVal, 12.5);
  ASSERT_EQ(
      changeType(Variant::r8(-49.155), VT_BSTR, out, QLocale(QLocale::German)),
      S_OK);
  EXPECT_EQ(out.bstrVal, QStringLiteral("-49,155"));
  double d = 7;
  ASSERT_EQ(changeType(Variant::ref(VT_R8, &d), VT_I2, out), S_OK);
  EXPECT_EQ(out.iVal, 7);
  Variant inner = Variant::str("3");
  ASSERT_EQ(changeType(Variant::ref(VT_VARIANT, &inner), VT_UI1, out), S_OK);
  EXPECT_EQ(out.bVal, 3);
  EXPECT_EQ(changeType(Variant::ref(VT_R8, nullptr), VT_I2, out), S_OK);
  EXPECT_EQ(out.iVal, 0); // a null reference reads as empty
}

TEST(Guid, TextFormRoundTrips) {
  const GUID g{0x71DB9AB0,
               0x6505,
               0x4D67,
               {0xBF, 0x39, 0x3A, 0x1C, 0x87, 0xB8, 0xAB, 0x41}};
  EXPECT_EQ(guidToString(g),
            QStringLiteral("{71DB9AB0-6505-4D67-BF39-3A1C87B8AB41}"));
  GUID back;
  ASSERT_TRUE(guidFromString(
      QStringLiteral("71db9ab0-6505-4d67-bf39-3a1c87b8ab41"), back));
  EXPECT_EQ(back, g);
  for (const char *bad : {"", "{71DB9AB0-6505-4D67-BF39}",
                          "{71DB9AB0-6505-4D67-BF39-3A1C87B8AB4G}",
                          "71DB9AB06-505-4D67-BF39-3A1C87B8AB41"})
    EXPECT_FALSE(guidFromString(QLatin1String(bad), back)) << bad;
}
