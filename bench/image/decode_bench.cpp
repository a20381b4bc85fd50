// DimgLoad of a PNG and a JPEG against a plain libpng / libjpeg decode of
// the same bytes from memory into one buffer. The reader's overhead (the
// file stream, the readers tried before, row stepping through the image)
// should stay within a few percent of the plain decode.
#include "image/DimgLoad.h"

#include "tests/support/imgread_fixture.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint32_t kSide = 512;

// A picture with smooth areas and noise, like a texture.
std::vector<uint8_t> Picture(int channels) {
    const auto noise = imgfix::Noise(size_t(kSide) * kSide * channels, 3);
    std::vector<uint8_t> out(noise.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t p = i / channels;
        out[i] = uint8_t(((p % kSide) + (p / kSide) * 2 + (i % channels) * 40) + (noise[i] & 15));
    }
    return out;
}

const std::string& Png() {
    static const std::string png = [] {
        imgfix::PngSpec s;
        s.width = s.height = kSide;
        s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        const auto px = Picture(4);
        s.samples.assign(px.begin(), px.end());
        return imgfix::WritePng(s);
    }();
    return png;
}

const std::string& Jpeg() {
    static const std::string jpeg = imgfix::WriteJpeg(kSide, kSide, JCS_RGB, Picture(3), 90);
    return jpeg;
}

struct MemRead {
    const std::string* bytes;
    size_t at;
};

void MemReadFn(png_structp png, png_bytep data, size_t n) {
    auto* r = static_cast<MemRead*>(png_get_io_ptr(png));
    if (r->at + n > r->bytes->size()) png_error(png, "short");
    std::memcpy(data, r->bytes->data() + r->at, n);
    r->at += n;
}

bool PlainPng(const std::string& bytes, std::vector<png_byte>& out) {
    MemRead r{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &r, MemReadFn);
    png_read_info(png, info);
    png_set_invert_alpha(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint32_t h = png_get_image_height(png, info);
    out.resize(rowBytes * h);
    for (uint32_t y = 0; y < h; ++y) png_read_row(png, out.data() + y * rowBytes, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Both sides make a fresh output buffer per decode; the file is opened once.
void BM_PlainLibpng(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<png_byte> out;
        PlainPng(Png(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_DimgLoadPng(benchmark::State& state) {
    vosk::DFile file;
    imgfix::OpenMemory(file, Png());
    for (auto _ : state) {
        vosk::DImage image;
        if (!DimgLoad(file, image)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.GetBuffer());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_PlainLibjpeg(benchmark::State& state) {
    for (auto _ : state) {
        uint32_t w, h;
        auto px = imgfix::DecodeJpeg(Jpeg(), w, h);
        benchmark::DoNotOptimize(px.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_DimgLoadJpeg(benchmark::State& state) {
    vosk::DFile file;
    imgfix::OpenMemory(file, Jpeg());
    for (auto _ : state) {
        vosk::DImage image;
        if (!DimgLoad(file, image)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.GetBuffer());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

}  // namespace

BENCHMARK(BM_PlainLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DimgLoadPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DimgLoadJpeg)->Unit(benchmark::kMillisecond);
