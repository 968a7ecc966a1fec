// PNG writing speed beside the disk's own: write_png for the default window
// (960 x 390) and a 4K one (3840 x 2160), next to copying a buffer of the
// same file size to a file, and the in-memory pieces (stored stream, CRC-32)
// that make up the difference. Rates are of the bytes that reach the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "frame/crc32.h"
#include "frame/png_writer.h"

namespace {

std::vector<uint8_t> random_pixels(int width, int height) {
    std::mt19937 generator(42);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(generator());
    return pixels;
}

// The size of the PNG of a width x height image.
size_t png_file_size(int width, int height) {
    size_t raw = static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width));
    size_t blocks = (raw + 65534) / 65535;
    return raw + 8 + 25 + 12 + 12 + 2 + 4 + 5 * blocks;
}

std::string bench_path(const char* name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/dozetrack-bench-" + std::to_string(getpid()) + "-" + name;
}

void BM_WritePng(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> pixels = random_pixels(width, height);
    const std::string path = bench_path("shot.png");
    std::string error;
    for (auto _ : state) {
        if (!write_png(path, width, height, pixels, error)) state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * png_file_size(width, height)));
    unlink(path.c_str());
}

// The disk's own limit: the same number of bytes, opened, written and closed.
void BM_CopyToFile(benchmark::State& state) {
    const size_t size = png_file_size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<uint8_t> bytes(size, 0x5A);
    const std::string path = bench_path("copy.bin");
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
            state.SkipWithError("cannot write the copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    unlink(path.c_str());
}

// In memory: scanlines and the stored zlib stream with its Adler-32.
void BM_StoredStream(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<uint8_t> pixels = random_pixels(width, height);
    for (auto _ : state) benchmark::DoNotOptimize(zlib_stored_stream(png_raw_data(width, height, pixels)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * png_file_size(width, height)));
}

// In memory: the bit-by-bit CRC-32 over the IDAT chunk.
void BM_ChunkCrc(benchmark::State& state) {
    const std::vector<uint8_t> data = random_pixels(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(crc32_update(0, data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void window_sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"width", "height"})->Args({960, 390})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_WritePng)->Apply(window_sizes);
BENCHMARK(BM_CopyToFile)->Apply(window_sizes);
BENCHMARK(BM_StoredStream)->Apply(window_sizes);
BENCHMARK(BM_ChunkCrc)->Apply(window_sizes);

BENCHMARK_MAIN();
