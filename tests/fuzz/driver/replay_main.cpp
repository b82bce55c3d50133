// Runs a fuzz target without libFuzzer: every file of a seed corpus, then a
// fixed number of seeded mutations of them (bit flips, byte changes,
// insertions, deletions, truncations and splices). Deterministic and bounded.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Returns no inputs when the path is not a directory, and reads only regular files, each one whole
// and in binary mode.
std::vector<std::vector<uint8_t>> readCorpus(const std::filesystem::path& dir)
{
    std::vector<std::vector<uint8_t>> inputs;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return inputs;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Sorting by path makes the run order, and the file that a given random index picks,
    // independent of the order in which the filesystem lists entries.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

void mutate(std::vector<uint8_t>& bytes, const std::vector<std::vector<uint8_t>>& corpus, std::mt19937_64& rng)
{
    // Each mutated input gets from 1 to 4 edits, and each edit sees the size left by the one
    // before.
    const int steps = 1 + int(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        const size_t n = bytes.size();
        // Cases 0 to 5 are single edits; 6 falls to the default splice.
        switch (rng() % 7) {
        case 0:
            // Edits that need an existing byte are skipped on an empty input.
            if (n) bytes[rng() % n] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            if (n) bytes[rng() % n] = uint8_t(rng());
            break;
        case 2:
            // The position runs from 0 to n, so the new byte may also be appended.
            bytes.insert(bytes.begin() + (n ? rng() % (n + 1) : 0), uint8_t(rng()));
            break;
        case 3:
            if (n) bytes.erase(bytes.begin() + rng() % n);
            break;
        case 4:
            // The new length runs from 0 to n-1; for example, with n = 10 it is between 0 and 9
            // bytes.
            if (n) bytes.resize(rng() % n);
            break;
        case 5: {
            static const char* tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "-1", "1e308", "0", "null", "true", "*F32", "*F16", "*S32", "=", "QPNV"};
            const char* t = tokens[rng() % (sizeof tokens / sizeof tokens[0])];
            const size_t at = n ? rng() % (n + 1) : 0;
            // Only the token's characters are inserted, without its terminator.
            bytes.insert(bytes.begin() + at, t, t + std::strlen(t));
            break;
        }
        default:
            if (!corpus.empty()) {
                const auto& other = corpus[rng() % corpus.size()];
                if (!other.empty() && n) {
                    const size_t from = rng() % other.size();
                    // The length is capped by both the bytes after `from` and 64; for example,
                    // with a 10-byte source and from = 7, at most 3 bytes are copied.
                    const size_t len = std::min<size_t>(other.size() - from, 1 + rng() % 64);
                    const size_t at = rng() % n;
                    bytes.insert(bytes.begin() + at, other.begin() + from, other.begin() + from + len);
                }
            }
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path corpusDir = argc > 1 ? argv[1] : ".";
    // A non-numeric or negative count runs no mutations.
    const long mutations = argc > 2 ? std::atol(argv[2]) : 10000;
    auto corpus = readCorpus(corpusDir);
    // An empty corpus gets one empty input, so the modulo by corpus size is never by zero and
    // mutations grow from nothing.
    if (corpus.empty())
        corpus.push_back({});
    for (const auto& input : corpus)
        LLVMFuzzerTestOneInput(input.data(), input.size());
    // A fixed seed makes the same corpus and count replay the same inputs.
    std::mt19937_64 rng(0x6b657374726e65ull);
    for (long i = 0; i < mutations; ++i) {
        // A copy is taken so the corpus itself is never mutated.
        auto bytes = corpus[rng() % corpus.size()];
        mutate(bytes, corpus, rng);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu corpus inputs and %ld mutations ran\n", corpus.size(), mutations);
    return 0;
}
