#pragma once

// One point of a server's population history: how many players were listed
// at a poll, or that the server did not answer. The watch loop keeps at most
// one per minute, the newest kMaxSamples in memory, and appends each to the
// server's sample file in the data directory (one JSON object per line).
//
// A plain value: copy it freely, from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_record.h"

namespace tw::manager {

// Samples held in memory per server: one day at one a minute.
inline constexpr size_t kMaxSamples = 1440;
// The least spacing of two kept samples.
inline constexpr int64_t kSampleSpacingSeconds = 60;
// The history reloaded from the sample file when an instance is made.
inline constexpr int64_t kSampleKeepSeconds = 24 * 60 * 60;
// Reading the sample file ends at a line longer than this (line feed
// excluded).
inline constexpr size_t kMaxSampleLine = 64 * 1024 - 1;

struct Sample {
  int64_t t = 0;    // Unix seconds.
  int n = 0;        // Players listed; 0 when the server was down.
  bool up = false;  // The server answered the poll.

  friend bool operator==(const Sample&, const Sample&) = default;
};

inline auto JsonFields(const Sample*) {
  return std::make_tuple(json::Req("t", &Sample::t), json::Req("n", &Sample::n),
                         json::Req("up", &Sample::up));
}

// "samples-ID.jsonl": the sample file of the server `id` in the data
// directory. Server ids are plain file-name characters (config validation).
std::string SampleFileName(std::string_view server_id);

}  // namespace tw::manager
