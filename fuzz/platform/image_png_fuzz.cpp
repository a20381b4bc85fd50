// The PNG handler's header and decode paths on arbitrary files and on generated
// files with bytes changed.
// Input: 'G', four parameter bytes (width, height, colour type and depth, bit 0
// interlace, bit 1 transparency chunk, bit 2 cut the file), the sample bytes,
// and after a '!' (offset low, offset high, XOR) triples applied to the file;
// any other first byte: the whole input is the file.
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/morFile.h"
#include "platform/morImage.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 20;

int g_fd = -1;
std::u16string g_path;

void quiet(int32_t, const char16_t*) {}

void setUp() {
  morInit();
  morMessageSetOutput(&quiet);
  morImageInit();
  g_fd = memfd_create("png", 0);
  if (g_fd < 0) std::abort();
  g_path = morUtf16FromUtf8("/proc/self/fd/" + std::to_string(g_fd));
}

struct Sink {
  std::string bytes;
};

void sinkWrite(png_structp png, png_bytep data, size_t n) {
  static_cast<Sink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), n);
}
void sinkFlush(png_structp) {}

// Writes a small PNG; empty when libpng refuses the parameters.
std::string generate(const uint8_t* data, size_t size, std::vector<uint8_t>* edits) {
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE,
                               PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB_ALPHA};
  static const int kDepths[5][5] = {{1, 2, 4, 8, 16}, {8, 16, 8, 16, 8}, {1, 2, 4, 8, 8}, {8, 16, 8, 16, 8},
                                    {8, 16, 8, 16, 8}};
  uint8_t p[4] = {};
  for (size_t i = 0; i < 4 && i < size; ++i) p[i] = data[i];
  const size_t used = size < 4 ? size : 4;
  const uint8_t* samples = data + used;
  size_t sampleCount = size - used;
  if (const void* bang = std::memchr(samples, '!', sampleCount)) {
    const size_t at = static_cast<const uint8_t*>(bang) - samples;
    edits->assign(samples + at + 1, samples + sampleCount);
    sampleCount = at;
  }
  const uint32_t width = 1 + p[0] % 24, height = 1 + p[1] % 24;
  const int t = p[2] % 5;
  const int type = kTypes[t], depth = kDepths[t][(p[2] / 5) % 5];
  const int channels = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE ? 1
                       : type == PNG_COLOR_TYPE_GRAY_ALPHA                          ? 2
                       : type == PNG_COLOR_TYPE_RGB                                 ? 3
                                                                                    : 4;
  const size_t rowBytes = (static_cast<size_t>(width) * channels * depth + 7) / 8;
  std::vector<png_byte> image(rowBytes * height);
  for (size_t i = 0; i < image.size(); ++i) image[i] = sampleCount ? samples[i % sampleCount] : png_byte(i * 31);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = image.data() + y * rowBytes;
  png_color palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = png_color{png_byte(i), png_byte(255 - i), png_byte(i * 7)};
  png_byte alpha[3] = {0, 128, 255};
  png_color_16 key{};

  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::string();
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &sink, &sinkWrite, &sinkFlush);
  png_set_IHDR(png, info, width, height, depth, type, (p[3] & 1) ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 1 << depth);
  if (p[3] & 2) {
    if (type == PNG_COLOR_TYPE_PALETTE)
      png_set_tRNS(png, info, alpha, 3, nullptr);
    else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB)
      png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::string file = sink.bytes;
  if ((p[3] & 4) && !file.empty()) file.resize(file.size() * (p[3] >> 3) / 32);
  return file;
}

void decodeAll(morFile* file, const morImageInfo& info) {
  if (static_cast<uint64_t>(info.width) * info.height > kMaxPixels) return;
  const uint32_t layouts[] = {MOR_IMAGE_LAYOUT_RGBA32, MOR_IMAGE_LAYOUT_RGBA4444, MOR_IMAGE_LAYOUT_RGB5A1,
                              MOR_IMAGE_LAYOUT_RGB565};
  for (uint32_t layout : layouts) {
    const uint32_t pitch = info.width * morImageLayoutBytes(layout);
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * info.height + 1);
    const morResult r = _morImagePngDecode(out.data(), layout, pitch, info.height, &info, 0, file);
    if (r != MOR_OK && r != MOR_ERR_NOT_FOUND) std::abort();
    // One byte short per row, and one row short, are refused before any write.
    if (pitch > 0 && _morImagePngDecode(out.data(), layout, pitch - 1, info.height, &info, 0, file) ==
                         MOR_OK)
      std::abort();
    if (info.height > 0 &&
        _morImagePngDecode(out.data(), layout, pitch, info.height - 1, &info, 0, file) == MOR_OK)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  std::string file;
  if (size > 0 && data[0] == 'G') {
    std::vector<uint8_t> edits;
    file = generate(data + 1, size - 1, &edits);
    for (size_t i = 0; i + 2 < edits.size() && !file.empty(); i += 3) {
      const size_t at = (edits[i] | edits[i + 1] << 8) % file.size();
      file[at] = static_cast<char>(file[at] ^ edits[i + 2]);
    }
  } else {
    file.assign(reinterpret_cast<const char*>(data), size);
  }
  if (ftruncate(g_fd, 0) != 0 ||
      (!file.empty() && pwrite(g_fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())))
    std::abort();
  morFile* f = morFileOpen(MOR_FILE_MODE_READ_DISK, g_path.c_str(), 0);
  if (!f) std::abort();
  morImageInfo info{};
  if (_morImagePngInfo(morImageFindHandler(MOR_IMAGE_TYPE_PNG), &info, f, nullptr) == MOR_OK) decodeAll(f, info);
  morFileClose(f);
  return 0;
}
