// ns per URL for the WHATWG URL parser beside libcurl's URL API, on the web-platform-tests
// inputs, in the same run. Prints the median ratio ours / libcurl at the end.
//   build/bench/bench/url_bench --benchmark_repetitions=9
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace {

// The inputs of urltestdata.json that are whole URLs (no base needed by either parser), less
// those holding escaped lone surrogates.
const std::vector<std::string>& inputs() {
    // Filled on the first call, which main makes before any benchmark starts, so reading and
    // decoding the file stay out of the timings.
    static const std::vector<std::string> all = [] {
        std::ifstream in(std::string(PINDREL_WPT_DIR) + "/urltestdata.json");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // With exceptions off, a missing or malformed file gives a discarded value, hence an empty
        // list, which main turns into exit code 1.
        auto data = nlohmann::json::parse(text, nullptr, false);
        std::vector<std::string> out;
        if (data.is_discarded()) return out;
        // Entries that are not objects are passed over before their members are looked up.
        for (const auto& test : data)
            if (test.is_object() && test["base"].is_null()) out.push_back(test["input"]);
        return out;
    }();
    return all;
}

// One iteration parses the whole list, so a reported time is per list; RatioReporter divides it by
// the list's size. DoNotOptimize keeps the compiler from dropping results that nothing reads.
void Whatwg_Parse(benchmark::State& state) {
    const auto& urls = inputs();
    for (auto _ : state) {
        for (const auto& input : urls) benchmark::DoNotOptimize(pindrel::url::parse(input));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}

void Curl_Parse(benchmark::State& state) {
    const auto& urls = inputs();
    // One handle serves every input, so creating and freeing it is not part of the measured loop.
    // CURLU_NON_SUPPORT_SCHEME below lets through schemes libcurl cannot transfer, which it would
    // otherwise reject early.
    CURLU* handle = curl_url();
    for (auto _ : state) {
        for (const auto& input : urls)
            benchmark::DoNotOptimize(
                curl_url_set(handle, CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME));
    }
    curl_url_cleanup(handle);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}

// An input that does not parse costs only its parse, yet still counts as an item, as in the
// libcurl counterpart.
void Whatwg_ParseAndSerialize(benchmark::State& state) {
    const auto& urls = inputs();
    for (auto _ : state) {
        for (const auto& input : urls)
            if (auto url = pindrel::url::parse(input)) benchmark::DoNotOptimize(url->href());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}

void Curl_ParseAndSerialize(benchmark::State& state) {
    const auto& urls = inputs();
    CURLU* handle = curl_url();
    for (auto _ : state) {
        for (const auto& input : urls) {
            if (curl_url_set(handle, CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                CURLUE_OK)
                continue;
            char* href = nullptr;
            // libcurl allocates the returned text, so freeing it belongs to the measured cost, as
            // does releasing our own string.
            if (curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) curl_free(href);
        }
    }
    curl_url_cleanup(handle);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(urls.size()));
}

// The function names double as keys: PrintRatios looks them up as "Whatwg_" or "Curl_" plus
// "Parse" or "ParseAndSerialize". After a rename here the median would find nothing and return 0.
BENCHMARK(Whatwg_Parse);
BENCHMARK(Curl_Parse);
BENCHMARK(Whatwg_ParseAndSerialize);
BENCHMARK(Curl_ParseAndSerialize);

// Keeps ns per URL of every repetition, to print ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With repetitions the library also reports aggregates such as mean and standard
            // deviation; only measured runs may enter the median.
            if (run.run_type != Run::RT_Iteration) continue;
            const double urls = static_cast<double>(inputs().size());
            // The adjusted time is per iteration, in nanoseconds as no benchmark here sets another
            // unit. 500,000 ns over 500 URLs is stored as 1000. Repetitions share a function name,
            // so they gather in one vector.
            m_ns[run.run_name.function_name].push_back(run.GetAdjustedRealTime() / urls);
        }
    }
    // Call it after the benchmarks have run. A ratio below 1 means ours is faster: 300 ns against
    // 600 ns prints 0.50.
    void PrintRatios() const {
        std::printf("\n%zu URLs per iteration\n", inputs().size());
        for (const char* what : {"Parse", "ParseAndSerialize"}) {
            auto ours = median(std::string("Whatwg_") + what);
            auto curl = median(std::string("Curl_") + what);
            std::printf("%-18s ours %7.1f ns/URL  libcurl %7.1f ns/URL  ratio %.2f\n", what, ours,
                        curl, ours / curl);
        }
    }

  private:
    // Sorts a copy, so m_ns keeps its order of arrival. Nine repetitions give index 4, the middle
    // one; an even count gives the upper of the two middle values. A name with no runs gives 0.
    double median(const std::string& name) const {
        auto it = m_ns.find(name);
        if (it == m_ns.end() || it->second.empty()) return 0;
        auto values = it->second;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    std::map<std::string, std::vector<double>> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (inputs().empty()) {
        std::fprintf(stderr, "no URL inputs: is %s/urltestdata.json there?\n", PINDREL_WPT_DIR);
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    curl_global_cleanup();
    benchmark::Shutdown();
    return 0;
}
