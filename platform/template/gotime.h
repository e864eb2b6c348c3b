// Dates in the layout notation authors know ("2006-01-02T15:04:05Z07:00"): formatting, reading,
// durations ("1h2m3s") and zones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/result.h"
#include "platform/template/value.h"

namespace tmpl {

// The time at `unix` seconds shown in the local zone or in UTC.
Time LocalTime(std::int64_t unix, std::int32_t nanos);
Time UtcTime(std::int64_t unix, std::int32_t nanos);
// The time shown in the zone named (an IANA name from the system's zone files, "UTC" or
// "Local"); nullopt for an unknown zone.
// The instant in a zone ("UTC", "Local" or a name of the system's zone files): nothing when no
// such zone is known, an error when the name cannot be a zone or names something that is no
// zone file (a folder, say).
zp::Result<std::optional<Time>> LookUpZone(const Time& t, std::string_view zone);
// LookUpZone with every failure taken as an unknown zone.
std::optional<Time> InZone(const Time& t, std::string_view zone);

std::string FormatTime(const Time& t, std::string_view layout);
// Reads `value` laid out as `layout`; a value without zone is taken in `zone` ("UTC"/"Local"/name).
zp::Result<Time> ParseTime(std::string_view layout, std::string_view value, std::string_view zone);

// Durations in nanoseconds.
std::string FormatDuration(std::int64_t nanos);
zp::Result<std::int64_t> ParseDuration(std::string_view s);

}  // namespace tmpl
