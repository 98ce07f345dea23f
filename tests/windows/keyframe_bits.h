/* The keyframes of settings builds as text with every bit: one line per keyframe, each
   field as the hexadecimal digits of its bits, so that the builds of two platforms
   compare bit for bit as plain files. Plain C: the Windows test host (C) and the Linux
   reference (C++) both write through this header. */
#ifndef MONTAGE_TESTS_KEYFRAME_BITS_H
#define MONTAGE_TESTS_KEYFRAME_BITS_H

#include <stdio.h>

/* The input counts whose settings are written, in this order: 1 to 60, then a few large
   ones (beyond the largest minimum and the small cases of every layout). */
enum { kKeyFrameBitsSmallCounts = 60, kKeyFrameBitsCounts = 63 };
static int KeyFrameBitsCount(int i) {
  static const int kLarge[kKeyFrameBitsCounts - kKeyFrameBitsSmallCounts] = {100, 257, 1000};
  return i < kKeyFrameBitsSmallCounts ? i + 1 : kLarge[i - kKeyFrameBitsSmallCounts];
}

/* Writes the keyframes of input `index` of a build for `count` inputs of template
   `name`. `frames` addresses `n` keyframe records of 64 little-endian bytes (PosX, PosY,
   Scale, Opacity, Rotation, Time, Aux0 as doubles, Aux1, Aux2 as 32-bit integers); each
   becomes "<name> <count> <index> <k>" and the nine fields in hexadecimal. An input
   without keyframes (n <= 0) becomes "<name> <count> <index> none". Returns 0, or -1
   when writing failed. */
static int WriteKeyFrameBits(FILE* out, const char* name, int count, int index, const unsigned char* frames, int n) {
  static const int kFieldSizes[] = {8, 8, 8, 8, 8, 8, 8, 4, 4};
  static const char kDigits[] = "0123456789abcdef";
  char line[256];
  int k = 0;
  if (n <= 0) return fprintf(out, "%s %d %d none\n", name, count, index) < 0 ? -1 : 0;
  for (k = 0; k < n; ++k) {
    const unsigned char* field = frames + 64 * k;
    const int prefix = snprintf(line, sizeof line, "%s %d %d %d", name, count, index, k);
    size_t length = 0;
    size_t f = 0;
    if (prefix < 0 || prefix > 64) return -1;
    length = prefix;
    for (f = 0; f < sizeof kFieldSizes / sizeof kFieldSizes[0]; ++f) {
      int byte = kFieldSizes[f];
      line[length++] = ' ';
      /* Most significant byte first: the digits read as the field's bit pattern. */
      while (byte-- > 0) {
        line[length++] = kDigits[field[byte] >> 4];
        line[length++] = kDigits[field[byte] & 15];
      }
      field += kFieldSizes[f];
    }
    line[length++] = '\n';
    if (fwrite(line, 1, length, out) != length) return -1;
  }
  return 0;
}

#endif /* MONTAGE_TESTS_KEYFRAME_BITS_H */
