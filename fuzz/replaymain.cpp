// Runs every file named on the command line (directories: every file in
// them) through the fuzz target's entry, once each, so that a normal build
// replays the seed corpus and every finding that was added to it. An input
// that takes more than the bound of processor time (-max_input_ms=N, default
// 5000) fails the replay: a slow input is a finding too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

long maxInputMs = 5000;

bool replay(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Processor time, not wall time: a busy machine does not make an input slow.
    const std::clock_t start = std::clock();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const long ms = long(double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC);
    if (ms > maxInputMs) {
        std::fprintf(stderr, "%s took %ld ms of processor time, past the bound of %ld ms\n", path.c_str(), ms,
                     maxInputMs);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int inputs = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        static const char option[] = "-max_input_ms=";
        if (std::strncmp(argv[i], option, sizeof option - 1) == 0) {
            maxInputMs = std::stol(argv[i] + sizeof option - 1);
            continue;
        }
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    ok = replay(entry.path()) && ok;
                    ++inputs;
                }
            }
        } else {
            ok = replay(path) && ok;
            ++inputs;
        }
    }
    std::printf("replayed %d inputs\n", inputs);
    if (inputs == 0) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    return ok ? 0 : 1;
}
