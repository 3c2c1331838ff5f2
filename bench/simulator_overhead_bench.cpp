// The simulated device's overhead over SoftHSM2 alone for one device-list refresh as the
// program makes it: C_Initialize (with OS locking, as the program's brackets ask for),
// C_GetSlotList, C_GetTokenInfo for every device, C_Finalize. Both run in the same process on
// the same two fresh tokens, in alternating blocks of refreshes.
// Target: at most 1.2 times SoftHSM2 alone.
#include <qorv_sim_control.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <p11-kit/pkcs11.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "paired_ratio.h"

namespace {

const int kRefreshesPerBlock = 20;

CK_FUNCTION_LIST* functionList(void* handle) {
    auto get = handle ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList")) : nullptr;
    CK_FUNCTION_LIST* list = nullptr;
    if (!get || get(&list) != CKR_OK) throw std::runtime_error("no function list");
    return list;
}

void check(CK_RV rv, const char* call) {
    if (rv != CKR_OK) throw std::runtime_error(std::string(call) + " failed: " + std::to_string(rv));
}

struct Modules {
    std::string dir;
    CK_FUNCTION_LIST* simulator = nullptr;
    CK_FUNCTION_LIST* softhsm = nullptr;

    // Two devices in a fresh state directory; SoftHSM2 is pointed at the same tokens.
    Modules() {
        char pattern[] = "/tmp/qorv-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no temp dir");
        dir = pattern;
        setenv("QORV_SIM_DIR", pattern, 1);
        void* sim = dlopen(QORV_SIM_MODULE, RTLD_NOW | RTLD_LOCAL);
        auto control = sim ? reinterpret_cast<qorvSimControl_t>(dlsym(sim, kQorvSimControlName)) : nullptr;
        if (!control) throw std::runtime_error("the simulated module does not load");
        for (const char* command : {"add QV00000000000001", "add QV00000000000002"}) {
            int failed = 0;
            free(control(command, &failed));
            if (failed) throw std::runtime_error(command);
        }
        simulator = functionList(sim);
        softhsm = functionList(dlopen(QORV_SOFTHSM2_MODULE, RTLD_NOW | RTLD_LOCAL));
        setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
    }
    ~Modules() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// As the program's brackets do: the module may be used from several threads.
void initialize(CK_FUNCTION_LIST* f) {
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    check(f->C_Initialize(&args), "C_Initialize");
}

std::vector<CK_SLOT_ID> slotList(CK_FUNCTION_LIST* f) {
    CK_ULONG count = 0;
    check(f->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(count);
    check(f->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
    slots.resize(count);
    return slots;
}

// The slots of the two devices' tokens. SoftHSM2 alone also lists its spare blank slot; its
// refreshes read only the devices' tokens, so that both sides read as many.
std::vector<CK_SLOT_ID> deviceTokens(CK_FUNCTION_LIST* f) {
    initialize(f);
    std::vector<CK_SLOT_ID> tokens;
    for (CK_SLOT_ID slot : slotList(f)) {
        CK_TOKEN_INFO info;
        check(f->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
        if (info.flags & CKF_TOKEN_INITIALIZED) tokens.push_back(slot);
    }
    check(f->C_Finalize(nullptr), "C_Finalize");
    if (tokens.size() != 2) throw std::runtime_error("expected two device tokens, found " + std::to_string(tokens.size()));
    return tokens;
}

void refresh(CK_FUNCTION_LIST* f, const std::vector<CK_SLOT_ID>& tokens) {
    initialize(f);
    slotList(f);
    for (CK_SLOT_ID slot : tokens) {
        CK_TOKEN_INFO info;
        check(f->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
    }
    check(f->C_Finalize(nullptr), "C_Finalize");
}

// Seconds per refresh over one block.
double block(CK_FUNCTION_LIST* f, const std::vector<CK_SLOT_ID>& tokens) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRefreshesPerBlock; ++i) refresh(f, tokens);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRefreshesPerBlock;
}

}  // namespace

int main() {
    return bench::RunBenchmark([](bench::Verdicts& verdicts) {
        Modules m;
        const std::vector<CK_SLOT_ID> simulated = deviceTokens(m.simulator), alone = deviceTokens(m.softhsm);
        bench::RatioOptions options;
        options.pairs = 1000;  // a pair takes some 7 ms
        const bench::RatioResult r = bench::MeasureRatio([&] { return block(m.simulator, simulated); },
                                                         [&] { return block(m.softhsm, alone); }, 1.2, options);
        verdicts.Add(bench::ReportRatio("Device-list refresh with two devices, in-process", "simulated device",
                                        "SoftHSM2 alone", r));
    });
}
