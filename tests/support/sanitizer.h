// ZP_UNDER_SANITIZER: 1 when this build runs under AddressSanitizer, whose shadow memory makes
// memory figures meaningless; checks of peak memory are skipped there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZP_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZP_UNDER_SANITIZER 1
#endif
#endif
#ifndef ZP_UNDER_SANITIZER
#define ZP_UNDER_SANITIZER 0
#endif
