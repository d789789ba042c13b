/*
 * One-call LZMA decoding of the kernel payload.
 *
 * The output area is the only window: a match copies from bytes already
 * written there, so the stream header's dictionary size plays no part.
 * Decoding stops when out_size bytes have been written or, earlier, at the
 * end marker; the range decoder then normalises once more (one more input
 * byte only when its range is below 2^24). A match that would run past
 * out_size is cut there. Input bytes after the last one needed are ignored.
 *
 * The only failure is a data error:
 *   - an input byte is needed and none is left (the five initial bytes,
 *     any normalisation, the final one),
 *   - a match distance beyond the bytes written so far,
 *   - a repeat at output position 0.
 *
 * Nothing outside in[0..in_len) is read and nothing outside
 * out[0..out_size) or probs[0..lzma_kernel_prob_cells(lc, lp)) is written.
 * Probability cells are 32-bit words; every cell is set to 1024 first.
 * Plain C interface: the same source is cross-compiled into the loader and
 * built for the host.
 */
#ifndef LZMA_KERNEL_H
#define LZMA_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
	LZMA_KERNEL_OK = 0,
	LZMA_KERNEL_DATA_ERROR = 1,
};

/* Largest property values a properties byte below 225 can give. */
#define LZMA_KERNEL_LC_MAX 8u
#define LZMA_KERNEL_LP_MAX 4u
#define LZMA_KERNEL_PB_MAX 4u

/* Cells of the probability area for lc and lp: 1846 + (768 << (lc + lp)). */
static inline uint32_t lzma_kernel_prob_cells(uint32_t lc, uint32_t lp)
{
	return 1846u + (768u << (lc + lp));
}

/*
 * Decodes the range-coded data that follow the 13-byte stream header.
 * lc, lp, pb beyond the maxima above are refused as a data error (a
 * properties byte below 225 never gives them). in_used and out_done, when
 * not null, receive the input bytes consumed and the output bytes written,
 * also after a data error.
 */
int lzma_kernel_decode(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t *probs, const uint8_t *in,
                       size_t in_len, size_t *in_used, uint8_t *out, size_t out_size,
                       size_t *out_done);

#ifdef __cplusplus
}
#endif

#endif
