// Bounds on what a feed server can make the package manager read or store.
// They are fixed, not settings: each lies well above any real file, so only
// a broken or hostile server reaches one, and reaching one is a failed
// download that leaves what was stored before.
#pragma once

// Bytes a feed index (Packages or Packages.gz) may take on the wire, and
// bytes a compressed index may grow to once decompressed.  The largest
// index in real use is Debian's main archive, about 50 MB plain and 12 MB
// compressed; a feed of this system's holds a few MB.
constexpr unsigned long long OPKG_INDEX_MAX_DOWNLOAD = 128ull << 20;
constexpr unsigned long long OPKG_INDEX_MAX_SIZE = 128ull << 20;

// Bytes a detached signature (Packages.sig) may take; a real one is about
// 150 bytes.
constexpr unsigned long long OPKG_SIGNATURE_MAX_DOWNLOAD = 64ull << 10;

// Bytes a package file may take when nothing gives its size (a URL on the
// command line, an index entry without Size).  With a Size the download
// stops as soon as it passes that size.
constexpr unsigned long long OPKG_PACKAGE_MAX_DOWNLOAD = 256ull << 20;

// With http_timeout set, a transfer that moves fewer than this many bytes
// a second for http_timeout seconds has stalled and fails.
constexpr long OPKG_FETCH_MIN_RATE = 128;
