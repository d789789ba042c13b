// The boot image's LZMA-alone stream: lc 1, lp 2, pb 2, an 8 MiB
// dictionary, the payload's exact length in the header, no end marker.
#ifndef LOADER_HOST_LZMA_STREAM_H
#define LOADER_HOST_LZMA_STREAM_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr uint8_t LZMA_STREAM_PROPS = 0x6d; // (pb * 5 + lp) * 9 + lc
constexpr uint32_t LZMA_STREAM_DICT_SIZE = 0x00800000;
constexpr size_t LZMA_STREAM_HEADER_SIZE = 13;

struct lzma_stream_options {
	int lc = 1, lp = 2, pb = 2;
	uint32_t dict_size = LZMA_STREAM_DICT_SIZE;
	int level = 7; // encoder effort, 0..9
	bool end_marker = false;
};

// Compresses payload into one LZMA-alone stream (header included).
// Returns 0, or -1 with err set.
int lzma_stream_encode(std::span<const uint8_t> payload, const lzma_stream_options &opt,
                       std::vector<uint8_t> &out, std::string &err);

#endif
