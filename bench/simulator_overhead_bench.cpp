// The simulated device's overhead over SoftHSM2 alone for one device-list refresh:
// C_Initialize, C_GetSlotList, C_GetTokenInfo for every slot, C_Finalize. Both run in the
// same process on the same tokens; the ratio is printed at the end (target: at most 1.2).
#include <qorv_sim_control.h>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <p11-kit/pkcs11.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

CK_FUNCTION_LIST* g_softhsm = nullptr;
CK_FUNCTION_LIST* g_simulator = nullptr;

CK_FUNCTION_LIST* functionList(void* handle) {
    auto get = handle ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* list = nullptr;
    if (!get || get(&list) != CKR_OK) throw std::runtime_error("no function list");
    return list;
}

// Two devices in a fresh state directory; SoftHSM2 is pointed at the same tokens.
std::string setUp() {
    char dir[] = "/tmp/qorv-bench-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("no temp dir");
    setenv("QORV_SIM_DIR", dir, 1);
    void* sim = dlopen(QORV_SIM_MODULE, RTLD_NOW | RTLD_LOCAL);
    auto control = sim ? reinterpret_cast<qorvSimControl_t>(dlsym(sim, kQorvSimControlName)) : nullptr;
    if (!control) throw std::runtime_error("the simulated module does not load");
    for (const char* cmd : {"add QV00000000000001", "add QV00000000000002"}) {
        int failed = 0;
        free(control(cmd, &failed));
        if (failed) throw std::runtime_error(cmd);
    }
    g_simulator = functionList(sim);
    g_softhsm = functionList(dlopen(QORV_SOFTHSM2_MODULE, RTLD_NOW | RTLD_LOCAL));
    setenv("SOFTHSM2_CONF", (std::string(dir) + "/softhsm2.conf").c_str(), 1);
    return dir;
}

void refresh(benchmark::State& state, CK_FUNCTION_LIST* f) {
    for (auto _ : state) {
        if (f->C_Initialize(nullptr) != CKR_OK) return state.SkipWithError("C_Initialize failed");
        CK_ULONG count = 0;
        f->C_GetSlotList(CK_TRUE, nullptr, &count);
        std::vector<CK_SLOT_ID> slots(count);
        f->C_GetSlotList(CK_TRUE, slots.data(), &count);
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info;
            f->C_GetTokenInfo(slots[i], &info);
            benchmark::DoNotOptimize(info);
        }
        f->C_Finalize(nullptr);
    }
}

void BM_SoftHsm2Alone(benchmark::State& state) { refresh(state, g_softhsm); }
void BM_SimulatedDevice(benchmark::State& state) { refresh(state, g_simulator); }
BENCHMARK(BM_SoftHsm2Alone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimulatedDevice)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                perIteration[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perIteration;
};

}  // namespace

int main(int argc, char** argv) {
    std::string dir = setUp();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double alone = reporter.perIteration["BM_SoftHsm2Alone"], simulated = reporter.perIteration["BM_SimulatedDevice"];
    if (alone > 0 && simulated > 0)
        std::printf("simulated device / SoftHSM2 alone: %.2f (target: at most 1.20)\n", simulated / alone);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
