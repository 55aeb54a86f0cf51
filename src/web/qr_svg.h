#pragma once

// QR codes drawn as SVG, for the dashboard's authenticator enrolment: the
// otpauth:// address as a picture an authenticator app scans. libqrencode
// makes the symbol (error correction level M, the smallest version that
// holds the text); this layer draws it as one <path> of the dark modules on
// a light square with the four-module quiet zone the standard asks for. One
// module is one unit of the viewBox, and the picture has no width or height
// of its own, so the page sizes it. Colours are presentation attributes,
// never a style attribute or element, which the dashboard's content
// security policy would refuse.
//
// Pure functions; call them from any thread.

#include <string>
#include <string_view>

#include "base/status.h"

namespace tw::web {

// Light modules around the symbol on every side.
inline constexpr int kQrQuietZone = 4;

// The SVG document of the QR code of `text`. Fails with "text too long for a
// QR code" beyond what a version 40 symbol at level M holds, with "text with
// a NUL byte cannot be a QR code" for text libqrencode would cut short, and
// with "QR code: REASON" when libqrencode refuses otherwise (empty text).
Result<std::string> QrSvg(std::string_view text);

}  // namespace tw::web
