#include "web/qr_svg.h"

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <qrencode.h>

#include "base/errno_text.h"

namespace tw::web {
namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Bit 0 of each of libqrencode's module bytes: set for a dark module.
constexpr unsigned char kDarkBit = 0x01;

bool dark(const QRcode& code, int x, int y) {
  return (code.data[static_cast<size_t>(y) * static_cast<size_t>(code.width) +
                    static_cast<size_t>(x)] &
          kDarkBit) != 0;
}

// The path data of the dark modules: one rectangle, one module high, per run
// of dark modules in a row, in viewBox units that already count the quiet
// zone.
std::string darkModulesPath(const QRcode& code) {
  std::string d;
  for (int y = 0; y < code.width; ++y) {
    int x = 0;
    while (x < code.width) {
      if (!dark(code, x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < code.width && dark(code, x, y)) ++x;
      const int run = x - start;
      fmt::format_to(std::back_inserter(d), "M{} {}h{}v1h-{}z", start + kQrQuietZone,
                     y + kQrQuietZone, run, run);
    }
  }
  return d;
}

}  // namespace

Result<std::string> QrSvg(std::string_view text) {
  // libqrencode takes a C string.
  const std::string input(text);
  if (input.find('\0') != std::string::npos)
    return Error("text with a NUL byte cannot be a QR code");
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (code == nullptr) {
    const int err = errno;
    if (err == ERANGE) return Error("text too long for a QR code");
    return Errorf("QR code: {}", ErrnoText(err));
  }
  const int size = code->width + 2 * kQrQuietZone;
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\">"
      "<rect width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/>"
      "<path fill=\"#000000\" d=\"{1}\"/></svg>",
      size, darkModulesPath(*code));
}

}  // namespace tw::web
