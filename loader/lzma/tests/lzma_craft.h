// Test helpers: a small LZMA range encoder that writes chosen symbols
// (also ones a real encoder never writes: distances before the first byte,
// a repeat at position 0, symbols behind an end marker), and the LZMA SDK
// encoder for ordinary streams.
#ifndef LZMA_CRAFT_H
#define LZMA_CRAFT_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "LzmaEnc.h"
}

namespace lzma_test
{

using bytes = std::vector<uint8_t>;

// Probability model layout of the decoder (cell indices).
constexpr unsigned kIsMatch = 0, kIsRep = 192, kIsRepG0 = 204, kIsRepG1 = 216, kIsRepG2 = 228,
                   kIsRep0Long = 240, kPosSlot = 432, kSpecPos = 688, kAlign = 802, kLenCoder = 818,
                   kRepLenCoder = 1332, kLiteral = 1846;
// Offsets inside one length coder: two choice cells, 16 position states of 8 cells for low and
// again for mid, then 256 for high. That makes 514 cells, so 818 + 514 = 1332 starts the repeat
// coder and 1332 + 514 = 1846 the literals.
constexpr unsigned kLenChoice = 0, kLenChoice2 = 1, kLenLow = 2, kLenMid = 2 + 128,
                   kLenHigh = 2 + 256;

// Mirrors the decoder's model: state, distances, output and probabilities advance with each
// symbol, in the order coded. If one drifted, later bits would be coded in contexts the decoder
// does not use. Call finish once, after the last symbol.
class craft_encoder
{
      public:
	craft_encoder(unsigned lc, unsigned lp, unsigned pb)
	    : lc_(lc), lp_(lp), pb_(pb), probs_(1846u + (768u << (lc + lp)), 1024)
	{
	}

	void literal(uint8_t byte)
	{
		unsigned ps = pos_state();
		bit(kIsMatch + (state_ << 4) + ps, 0);
		unsigned base = kLiteral;
		// The context joins the low lp position bits and the top lc bits of the previous byte: lc
		// 1, lp 2, position 5 and previous byte 0x80 give (1 << 1) + 1 = 3. The first byte has no
		// predecessor and uses context 0.
		if (!out_.empty())
			base += 768u *
			        (((pos() & ((1u << lp_) - 1)) << lc_) + (out_.back() >> (8 - lc_)));
		unsigned sym = 1;
		if (state_ < 7) {
			for (int i = 7; i >= 0; --i) {
				unsigned b = (byte >> i) & 1;
				bit(base + sym, b);
				sym = (sym << 1) | b;
			}
		} else {
			unsigned match_byte = byte_at_distance(rep_[0]);
			// After a match the byte at the last distance picks the cells. offs stays 0x100 while
			// the coded bits equal that byte's and drops to 0 at the first difference; from there
			// the plain literal cells are used.
			unsigned offs = 0x100;
			for (int i = 7; i >= 0; --i) {
				unsigned b = (byte >> i) & 1;
				match_byte <<= 1;
				unsigned mbit = match_byte & offs;
				bit(base + offs + mbit + sym, b);
				sym = (sym << 1) | b;
				offs &= b ? mbit : ~mbit;
			}
		}
		out_.push_back(byte);
		state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
	}

	// A match: len 2..273, dist the coded distance value (the distance
	// minus one; 0xFFFFFFFF is the end marker). The model copies the bytes
	// when they exist so that later context stays the decoder's.
	void match(unsigned len, uint32_t dist)
	{
		unsigned ps = pos_state();
		bit(kIsMatch + (state_ << 4) + ps, 1);
		bit(kIsRep + state_, 0);
		length(kLenCoder, len, ps);
		unsigned len_state = len - 2 < 4 ? len - 2 : 3;
		// Distance value 100 gives slot 13, base 96 and rest 4. The end marker gives slot 63 and a
		// rest of thirty ones: 26 direct bits and 4 align bits.
		unsigned slot = pos_slot(dist);
		tree(kPosSlot + (len_state << 6), 6, slot);
		if (slot >= 4) {
			unsigned footer = (slot >> 1) - 1;
			uint32_t base = (2u | (slot & 1)) << footer;
			uint32_t rest = dist - base;
			if (slot < 14) {
				// The - 1 allows for tree indices starting at 1: slot 4 has base 4, so its first
				// cell is kSpecPos itself.
				reverse_tree(kSpecPos + base - slot - 1, footer, rest);
			} else {
				direct(rest >> 4, footer - 4);
				reverse_tree(kAlign, 4, rest & 15);
			}
		}
		rep_[3] = rep_[2];
		rep_[2] = rep_[1];
		rep_[1] = rep_[0];
		// Wraps to 0 for the end marker, which makes copy stop without output.
		rep_[0] = dist + 1;
		state_ = state_ < 7 ? 7 : 10;
		copy(len);
	}

	void end_marker() { match(2, 0xFFFFFFFFu); }

	// One byte repeated from the last distance.
	void short_rep()
	{
		unsigned ps = pos_state();
		bit(kIsMatch + (state_ << 4) + ps, 1);
		bit(kIsRep + state_, 1);
		bit(kIsRepG0 + state_, 0);
		bit(kIsRep0Long + (state_ << 4) + ps, 0);
		state_ = state_ < 7 ? 9 : 11;
		copy(1);
	}

	// A longer repeat of the last distance.
	void rep0_long(unsigned len)
	{
		unsigned ps = pos_state();
		bit(kIsMatch + (state_ << 4) + ps, 1);
		bit(kIsRep + state_, 1);
		bit(kIsRepG0 + state_, 0);
		bit(kIsRep0Long + (state_ << 4) + ps, 1);
		length(kRepLenCoder, len, ps);
		state_ = state_ < 7 ? 8 : 11;
		copy(len);
	}

	// The range coder's data (flushed), without a stream header.
	bytes finish()
	{
		// Five shifts push out the held bytes and the four bytes of low_.
		for (int i = 0; i < 5; ++i)
			shift_low();
		return data_;
	}

	const bytes &output() const { return out_; }

	// Whether the last bit coded left the range below 2^24 (so that the
	// decoder's final normalisation takes one more byte).
	bool last_bit_normalised() const { return last_shift_; }

      private:
	uint32_t pos() const { return static_cast<uint32_t>(out_.size()); }
	unsigned pos_state() const { return pos() & ((1u << pb_) - 1); }
	unsigned byte_at_distance(uint32_t d) const
	{
		return d <= out_.size() && d > 0 ? out_[out_.size() - d] : 0;
	}
	void copy(unsigned len)
	{
		// Byte by byte, because the source may overlap the bytes being written: distance 1 repeats
		// the last byte.
		for (unsigned i = 0; i < len; ++i) {
			if (rep_[0] == 0 || rep_[0] > out_.size())
				return; // the decoder stops here
			out_.push_back(out_[out_.size() - rep_[0]]);
		}
	}

	static unsigned pos_slot(uint32_t dist)
	{
		if (dist < 4)
			return dist;
		unsigned n = 31 - __builtin_clz(dist);
		return 2 * n + ((dist >> (n - 1)) & 1);
	}

	void length(unsigned coder, unsigned len, unsigned ps)
	{
		// Length 12 becomes 10 and goes to the mid tree as 2; the largest, 273, becomes 271 and
		// goes to the high tree as 255.
		unsigned l = len - 2;
		if (l < 8) {
			bit(coder + kLenChoice, 0);
			tree(coder + kLenLow + (ps << 3), 3, l);
		} else if (l < 16) {
			bit(coder + kLenChoice, 1);
			bit(coder + kLenChoice2, 0);
			tree(coder + kLenMid + (ps << 3), 3, l - 8);
		} else {
			bit(coder + kLenChoice, 1);
			bit(coder + kLenChoice2, 1);
			tree(coder + kLenHigh, 8, l - 16);
		}
	}

	void tree(unsigned base, unsigned bits, unsigned value)
	{
		// The leading 1 gives each prefix its own cell: the 3-bit value 5 uses cells 1, 3 and 6.
		unsigned m = 1;
		for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
			unsigned b = (value >> i) & 1;
			bit(base + m, b);
			m = (m << 1) | b;
		}
	}

	void reverse_tree(unsigned base, unsigned bits, uint32_t value)
	{
		unsigned m = 1;
		for (unsigned i = 0; i < bits; ++i) {
			unsigned b = value & 1;
			value >>= 1;
			bit(base + m, b);
			m = (m << 1) | b;
		}
	}

	void direct(uint32_t value, unsigned bits)
	{
		for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
			range_ >>= 1;
			if ((value >> i) & 1)
				low_ += range_;
			last_shift_ = range_ < (1u << 24);
			while (range_ < (1u << 24)) {
				range_ <<= 8;
				shift_low();
			}
		}
	}

	void bit(unsigned index, unsigned b)
	{
		uint32_t &p = probs_.at(index);
		// At the start p is 1024 and the bound 0x7FFFFC00. A 0 moves p to 1056, a 1 to 992; p
		// stays within 31 to 2017, so neither part of the range becomes empty.
		uint32_t bound = (range_ >> 11) * p;
		if (b == 0) {
			range_ = bound;
			p += (2048 - p) >> 5;
		} else {
			low_ += bound;
			range_ -= bound;
			p -= p >> 5;
		}
		last_shift_ = range_ < (1u << 24);
		while (range_ < (1u << 24)) {
			range_ <<= 8;
			shift_low();
		}
	}

	void shift_low()
	{
		// A carry may still reach bytes already shifted out, so one byte and the 0xFF bytes after
		// it are held back. Held 0x12 0xFF 0xFF come out as 0x13 0x00 0x00 with a carry, unchanged
		// without; a new 0xFF is merely counted.
		if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
			uint8_t temp = cache_;
			do {
				data_.push_back(static_cast<uint8_t>(
				        temp + static_cast<uint8_t>(low_ >> 32)));
				temp = 0xFF;
			} while (--cache_size_ != 0);
			cache_ = static_cast<uint8_t>(low_ >> 24);
		}
		++cache_size_;
		low_ = (low_ & 0x00FFFFFFu) << 8;
	}

	unsigned lc_, lp_, pb_;
	std::vector<uint32_t> probs_;
	unsigned state_ = 0;
	uint32_t rep_[4] = { 1, 1, 1, 1 };
	bytes out_;
	bytes data_;
	uint64_t low_ = 0;
	uint32_t range_ = 0xFFFFFFFFu;
	uint8_t cache_ = 0;
	// Counts the initial zero byte as held, so the data begins with a 0.
	uint64_t cache_size_ = 1;
	bool last_shift_ = false;
};

// 13-byte LZMA-alone header.
inline bytes alone_header(uint8_t props, uint32_t dict, uint64_t size)
{
	bytes h{ props };
	for (int i = 0; i < 4; ++i)
		h.push_back(static_cast<uint8_t>(dict >> (8 * i)));
	for (int i = 0; i < 8; ++i)
		h.push_back(static_cast<uint8_t>(size >> (8 * i)));
	return h;
}

inline uint8_t props_byte(unsigned lc, unsigned lp, unsigned pb)
{
	return static_cast<uint8_t>((pb * 5 + lp) * 9 + lc);
}

// A whole LZMA-alone stream from the SDK encoder.
inline bytes sdk_encode(const bytes &data, unsigned lc, unsigned lp, unsigned pb, bool end_marker,
                        uint32_t dict = 1u << 23, int level = 5)
{
	static ISzAlloc alloc = { [](void *, size_t n) -> void * { return ::operator new(n); },
		                  [](void *, void *p) { ::operator delete(p); } };
	CLzmaEncProps props;
	LzmaEncProps_Init(&props);
	props.level = level;
	props.dictSize = dict;
	props.lc = static_cast<int>(lc);
	props.lp = static_cast<int>(lp);
	props.pb = static_cast<int>(pb);
	props.writeEndMark = end_marker ? 1 : 0;
	props.numThreads = 1;
	bytes out(data.size() + data.size() / 2 + 1024);
	SizeT out_len = out.size();
	Byte hdr[LZMA_PROPS_SIZE];
	SizeT hdr_len = sizeof(hdr);
	int rc = LzmaEncode(out.data(), &out_len, data.data(), data.size(), &props, hdr, &hdr_len,
	                    end_marker ? 1 : 0, nullptr, &alloc, &alloc);
	if (rc != SZ_OK)
		return {};
	out.resize(out_len);
	// The encoder's 5 header bytes plus the 8-byte size make the 13 bytes that kernel_decode
	// skips; the size is stored even with an end marker.
	bytes s(hdr, hdr + hdr_len);
	for (int i = 0; i < 8; ++i)
		s.push_back(static_cast<uint8_t>(static_cast<uint64_t>(data.size()) >> (8 * i)));
	s.insert(s.end(), out.begin(), out.end());
	return s;
}

// Data with some structure: random runs, repeats at various distances.
inline bytes mixed_data(size_t n, uint32_t seed)
{
	std::mt19937 rng(seed);
	bytes d;
	d.reserve(n);
	while (d.size() < n) {
		unsigned kind = rng() % 4;
		size_t run = 1 + rng() % 300;
		// At least the first 16 bytes are random, so the repeats below have something to copy and
		// the modulus is not 0.
		if (kind == 0 || d.size() < 16) {
			for (size_t i = 0; i < run; ++i)
				d.push_back(static_cast<uint8_t>(rng()));
		} else if (kind == 1) {
			d.insert(d.end(), run, static_cast<uint8_t>(rng()));
		} else {
			size_t dist = 1 + rng() % d.size();
			for (size_t i = 0; i < run; ++i)
				d.push_back(d[d.size() - dist]);
		}
	}
	// The last run may pass n.
	d.resize(n);
	return d;
}

inline bytes noise_data(size_t n, uint32_t seed)
{
	std::mt19937 rng(seed);
	bytes d(n);
	for (auto &b : d)
		b = static_cast<uint8_t>(rng());
	return d;
}

} // namespace lzma_test

#endif
