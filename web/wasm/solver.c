// The challenge solver's hashing, compiled to WebAssembly twice: with LANES 4 each word is an
// i32x4 vector and four nonces are hashed at once; with LANES 1 it is a plain i32.
//
// The challenge is one 64-byte SHA-256 block, compressed once (the midstate). For each nonce only
// the second block changes: the nonce's decimal digits, 0x80, zeros, then the message length in
// bits. At most 16 digits (2^53) plus the 0x80 fill words 0-4, so words 5-14 are zero and fold
// out of the message schedule. Lane j of an iteration hashes nonce base + j; each lane keeps its
// digits in place and adds LANES to them per iteration, rebuilding only when a digit is added.
#include <stdint.h>

#ifndef LANES
#error "LANES must be 1 or 4"
#endif

#if LANES == 4
#include <wasm_simd128.h>
typedef uint32_t word __attribute__((vector_size(16)));
typedef uint8_t bytes16 __attribute__((vector_size(16)));
#elif LANES == 1
typedef uint32_t word;
#else
#error "LANES must be 1 or 4"
#endif

#define EXPORT(name) __attribute__((export_name(name)))

enum { kMessageWords = 5, kMaxDigits = 16 };

static const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static uint8_t challenge[64];  // written by the caller before set_challenge
static uint8_t digest[32];     // the answer's digest after a successful search
static uint32_t midstate[8];

// The second block's first words, lane by lane: byte b of word i of lane j is at
// block[i][j][b], in message order, so one 16-byte load reads word i of every lane.
static uint8_t block[kMessageWords][LANES][4];
static uint32_t bit_length[LANES];
static uint8_t digit_count[LANES];
static uint64_t lane_nonce[LANES];

EXPORT("challenge_buffer") uint8_t* challenge_buffer(void) { return challenge; }
EXPORT("digest_buffer") uint8_t* digest_buffer(void) { return digest; }

static inline word splat(uint32_t x) { return (word){0} + x; }

// The round functions, written once for both a vector of words and a single word.
#define ROTR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))
#define BIG_SIGMA0(x) (ROTR(x, 2) ^ ROTR(x, 13) ^ ROTR(x, 22))
#define BIG_SIGMA1(x) (ROTR(x, 6) ^ ROTR(x, 11) ^ ROTR(x, 25))
#define SMALL_SIGMA0(x) (ROTR(x, 7) ^ ROTR(x, 18) ^ ((x) >> 3))
#define SMALL_SIGMA1(x) (ROTR(x, 17) ^ ROTR(x, 19) ^ ((x) >> 10))
#define PRAGMA(x) _Pragma(#x)

// compress(state, w): the 64 rounds over w, which the caller has filled with the block's 16
// words, added into state. `unrolling` is full for the nonces, so the round constants and the
// zero message words fold into the code, and disable for the challenge block, compressed once.
#define DEFINE_COMPRESS(name, type, unrolling)                                        \
  static inline __attribute__((always_inline)) void name(type state[8], type w[64]) { \
    PRAGMA(clang loop unroll(unrolling))                                              \
    for (int t = 16; t < 64; ++t) {                                                   \
      w[t] = SMALL_SIGMA1(w[t - 2]) + w[t - 7] + SMALL_SIGMA0(w[t - 15]) + w[t - 16]; \
    }                                                                                 \
    type a = state[0], b = state[1], c = state[2], d = state[3];                      \
    type e = state[4], f = state[5], g = state[6], h = state[7];                      \
    PRAGMA(clang loop unroll(unrolling))                                              \
    for (int t = 0; t < 64; ++t) {                                                    \
      const type t1 = h + BIG_SIGMA1(e) + (g ^ (e & (f ^ g))) + K[t] + w[t];          \
      const type t2 = BIG_SIGMA0(a) + (((a ^ b) & (b ^ c)) ^ b);                      \
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;              \
    }                                                                                 \
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;                       \
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;                       \
  }
DEFINE_COMPRESS(compress, word, full)
DEFINE_COMPRESS(compress_once, uint32_t, disable)

static uint32_t load_big_endian(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Compresses the challenge block; every search starts from here.
EXPORT("set_challenge") void set_challenge(void) {
  static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = load_big_endian(challenge + 4 * t);
  for (int i = 0; i < 8; ++i) midstate[i] = initial[i];
  compress_once(midstate, w);
}

static inline uint8_t* lane_byte(int lane, int position) {
  return &block[position / 4][lane][position % 4];
}

// Writes the nonce's digits, 0x80 and zeros into the lane's words, and its bit length.
static void set_lane(int lane, uint64_t nonce) {
  uint8_t digits[kMaxDigits + 4];
  int n = 0;
  do {
    digits[n++] = (uint8_t)('0' + nonce % 10);
    nonce /= 10;
  } while (nonce != 0);
  for (int p = 0; p < kMessageWords * 4; ++p) {
    *lane_byte(lane, p) = p < n ? digits[n - 1 - p] : p == n ? 0x80 : 0;
  }
  digit_count[lane] = (uint8_t)n;
  bit_length[lane] = (64 + (uint32_t)n) * 8;
}

// Adds LANES to the lane's nonce in its decimal digits; a carry out of the first digit rebuilds.
static void advance_lane(int lane) {
  lane_nonce[lane] += LANES;
  int p = digit_count[lane] - 1;
  uint8_t* digit = lane_byte(lane, p);
  unsigned value = *digit - '0' + LANES;
  while (value > 9) {
    *digit = (uint8_t)('0' + value - 10);
    if (--p < 0) {
      set_lane(lane, lane_nonce[lane]);
      return;
    }
    digit = lane_byte(lane, p);
    value = *digit - '0' + 1u;
  }
  *digit = (uint8_t)('0' + value);
}

static inline word load_message_word(int i) {
#if LANES == 4
  bytes16 raw = (bytes16)wasm_v128_load(block[i]);
  return (word)__builtin_shufflevector(raw, raw, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13,
                                       12);
#else
  return load_big_endian(block[i][0]);
#endif
}

static inline uint32_t lane_of(word v, int lane) { return ((const uint32_t*)&v)[lane]; }

// True when the digest's first `difficulty` hex digits are all zero.
static int leading_zero_digits(const uint8_t* d, uint32_t difficulty) {
  for (uint32_t i = 0; i < difficulty; ++i) {
    const uint8_t nibble = i % 2 == 0 ? d[i / 2] >> 4 : d[i / 2] & 15;
    if (nibble != 0) return 0;
  }
  return 1;
}

// Hashes the nonces start, start + 1, ... start + count - 1 in order and returns the first whose
// digest begins with `difficulty` zero hex digits (its digest then in digest_buffer), else -1.
// Nonces are whole numbers below 2^53, carried in a double as JavaScript numbers are.
EXPORT("search") double search(double start_value, uint32_t count, uint32_t difficulty) {
  if (difficulty > 64) return -1;
  const uint64_t start = (uint64_t)start_value;
  const uint64_t end = start + count;
  // A digest whose first word passes the mask is a candidate; only 1-8 digits decide it alone.
  const uint32_t mask = difficulty >= 8 ? 0xffffffffu : ~(0xffffffffu >> (4 * difficulty));
  for (int j = 0; j < LANES; ++j) {
    lane_nonce[j] = start + (uint64_t)j;
    set_lane(j, lane_nonce[j]);
  }
  for (uint64_t base = start; base < end; base += LANES) {
    word w[64];
    for (int i = 0; i < kMessageWords; ++i) w[i] = load_message_word(i);
    for (int i = kMessageWords; i < 15; ++i) w[i] = splat(0);
#if LANES == 4
    w[15] = (word)wasm_v128_load(bit_length);
#else
    w[15] = bit_length[0];
#endif
    word state[8];
    for (int i = 0; i < 8; ++i) state[i] = splat(midstate[i]);
    compress(state, w);
#if LANES == 4
    if (wasm_v128_any_true((v128_t)((state[0] & mask) == 0)))
#else
    if ((state[0] & mask) == 0)
#endif
    {
      for (int j = 0; j < LANES && base + (uint64_t)j < end; ++j) {
        if ((lane_of(state[0], j) & mask) != 0) continue;
        for (int i = 0; i < 8; ++i) {
          const uint32_t x = lane_of(state[i], j);
          digest[4 * i] = (uint8_t)(x >> 24), digest[4 * i + 1] = (uint8_t)(x >> 16);
          digest[4 * i + 2] = (uint8_t)(x >> 8), digest[4 * i + 3] = (uint8_t)x;
        }
        if (leading_zero_digits(digest, difficulty)) return (double)(base + (uint64_t)j);
      }
    }
    for (int j = 0; j < LANES; ++j) advance_lane(j);
  }
  return -1;
}
