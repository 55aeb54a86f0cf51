/*
 * Checks QrSvg from the outside, by taking its SVG text apart. The first test builds the same
 * symbol directly with libqrencode in matrixOf, reads the drawn modules back with pathCells and
 * compares the two sets of cells. The others pin the size of the drawing, the exact shape of the
 * markup and the refused inputs.
 */
#include "web/qr_svg.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <qrencode.h>
#include <re2/re2.h>

namespace tw::web {
namespace {

using Cell = std::pair<int, int>;

// libqrencode's own matrix of `text` at level M: the width and the dark
// modules, in symbol coordinates.
struct Matrix {
  int width = 0;
  std::set<Cell> dark;
};

// Version 0 lets libqrencode pick the smallest version that fits, and the last argument keeps
// letter case. A failed encoding gives width 0, which the caller must check, since its empty set
// of modules would equal an empty path.
Matrix matrixOf(const std::string& text) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  Matrix m;
  if (code == nullptr) return m;
  m.width = code->width;
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Rows lie one after another in data, a byte per module; only the lowest bit tells dark from
      // light, the others describe the module's role.
      if (code->data[y * code->width + x] & 1) m.dark.insert({x, y});
    }
  }
  return m;
}

// The modules the path covers, read back from its "Mx yhNv1h-Nz" runs, in
// viewBox coordinates. Any other command fails the test.
std::set<Cell> pathCells(const std::string& svg) {
  std::string d;
  // Without a match d stays empty, so the test fails here and goes on with no cells.
  EXPECT_TRUE(RE2::PartialMatch(svg, R"re(<path fill="#000000" d="([^"]*)"/>)re", &d)) << svg;
  std::set<Cell> cells;
  re2::StringPiece rest(d);
  int x = 0, y = 0, run = 0, back = 0;
  while (RE2::Consume(&rest, R"(M(\d+) (\d+)h(\d+)v1h-(\d+)z)", &x, &y, &run, &back)) {
    EXPECT_EQ(run, back);
    // "M4 4h3v1h-3z" gives the cells (4,4), (5,4) and (6,4). A cell already in the set means two
    // runs overlap.
    for (int i = 0; i < run; ++i) EXPECT_TRUE(cells.insert({x + i, y}).second) << "drawn twice";
  }
  EXPECT_TRUE(rest.empty()) << "unread path data: " << rest;
  return cells;
}

TEST(QrSvgTest, EveryDarkModuleIsInThePathAndNothingElse) {
  const std::string uri =
      "otpauth://totp/Tidewatch:alice?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer=Tidewatch";
  for (const std::string& text : {std::string("HELLO"), uri}) {
    SCOPED_TRACE(text);
    auto svg = QrSvg(text);
    ASSERT_TRUE(svg.ok()) << svg.error().message();
    const Matrix m = matrixOf(text);
    ASSERT_GT(m.width, 0);
    std::set<Cell> expected;
    for (const Cell& c : m.dark) expected.insert({c.first + kQrQuietZone, c.second + kQrQuietZone});
    EXPECT_EQ(pathCells(*svg), expected);
  }
}

TEST(QrSvgTest, TheViewBoxIsTheSymbolOfItsVersionWithTheQuietZone) {
  struct Case {
    std::string text;
    int version;  // the smallest that holds the text at level M
  };
  const Case cases[] = {
      {"HELLO", 1},
      {std::string(100, 'x'), 6},
      {"otpauth://totp/Tidewatch:alice?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer=Tidewatch",
       5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto svg = QrSvg(c.text);
    ASSERT_TRUE(svg.ok());
    // Version 1 has 21 modules a side, and each version adds 4. With the quiet zone on both sides,
    // HELLO comes to the 29 that the next test spells out.
    const int modules = 17 + 4 * c.version;
    const int size = modules + 2 * kQrQuietZone;
    const std::string box = std::to_string(size);
    EXPECT_NE(svg->find("viewBox=\"0 0 " + box + " " + box + "\""), std::string::npos) << *svg;
    EXPECT_NE(svg->find("<rect width=\"" + box + "\" height=\"" + box + "\" fill=\"#ffffff\"/>"),
              std::string::npos);
  }
}

TEST(QrSvgTest, OneWellFormedSvgElementWithoutStyles) {
  auto svg = QrSvg("HELLO");
  ASSERT_TRUE(svg.ok());
  EXPECT_TRUE(RE2::FullMatch(*svg,
                             R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29" )"
                             R"(shape-rendering="crispEdges"><rect [^<>]*/><path [^<>]*/></svg>)"))
      << *svg;
  EXPECT_EQ(svg->find("style"), std::string::npos);
}

TEST(QrSvgTest, TextNoSymbolHoldsIsRefused) {
  EXPECT_EQ(QrSvg(std::string(3000, 'x')).error().message(), "text too long for a QR code");
  // The explicit length 3 keeps the bytes after the NUL; built from the bare literal, the string
  // would end at "a".
  EXPECT_EQ(QrSvg(std::string("a\0b", 3)).error().message(),
            "text with a NUL byte cannot be a QR code");
  EXPECT_FALSE(QrSvg("").ok());
}

}  // namespace
}  // namespace tw::web
