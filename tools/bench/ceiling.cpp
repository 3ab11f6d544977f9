// velk-bench --ceiling: counts each kernel's executed instruction mix and
// runs it as independent operations (see ceiling.h). Linux x86-64 only: it
// reads the program's own ELF symbol table, single-steps a child with
// ptrace and writes the port-bound loop into an executable page.
#include "tools/bench/ceiling.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "chain/sha256/reference.h"
#include "tools/bench/spread.h"
#include "velk_kernel_code.h"

namespace velkbench {
namespace {

namespace code = velkbench::code;

// One function of the running program. The name leads to its disassembly in findCode, and the size
// bounds the range of addresses that traceCounts counts.
struct Symbol {
    std::string name;
    uintptr_t address = 0;
    size_t size = 0;
};

// The distance between the addresses stored in the ELF file and those in memory. It is 0 for an
// executable linked at a fixed address and changes from run to run for a position-independent one
// under address randomisation.
uintptr_t programBias() {
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            *static_cast<uintptr_t*>(out) = info->dlpi_addr;
            return 1;  // the first object is the program itself
        },
        &bias);
    return bias;
}

// The function symbols of /proc/self/exe, by run-time address.
const std::map<uintptr_t, Symbol>& programSymbols() {
    // Built on the first call and kept for the life of the process. Every failure returns an empty
    // map, which callers meet as a symbol that is not found.
    static const std::map<uintptr_t, Symbol> symbols = [] {
        std::map<uintptr_t, Symbol> out;
        const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
            close(fd);
            return out;
        }
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        // The mapping stays valid after the descriptor is closed.
        close(fd);
        if (map == MAP_FAILED) return out;
        const auto* base = static_cast<const uint8_t*>(map);
        const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
        const uintptr_t bias = programBias();
        // The section table has to end inside the file before any section header is read.
        if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
            eh->e_shoff + size_t{eh->e_shnum} * sizeof(Elf64_Shdr) <= size) {
            const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
            for (int i = 0; i < eh->e_shnum; ++i) {
                // Only the full symbol table is read, not the dynamic one, so a stripped program
                // yields no symbols. sh_link is the index of the section that holds the names.
                if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
                const Elf64_Shdr& strs = sh[sh[i].sh_link];
                if (sh[i].sh_offset + sh[i].sh_size > size || strs.sh_offset + strs.sh_size > size)
                    continue;
                const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
                const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
                for (size_t j = 0; j < n; ++j) {
                    if (ELF64_ST_TYPE(syms[j].st_info) != STT_FUNC ||
                        syms[j].st_name >= strs.sh_size)
                        continue;
                    const char* name =
                        reinterpret_cast<const char*>(base + strs.sh_offset) + syms[j].st_name;
                    const uintptr_t at = bias + syms[j].st_value;
                    // The name is copied into a std::string, so it outlives the munmap below. When
                    // two symbols share an address, the later one replaces the earlier, and that
                    // is the name findCode will be asked for.
                    out[at] = Symbol{name, at, syms[j].st_size};
                }
            }
        }
        munmap(map, size);
        return out;
    }();
    return symbols;
}

// Matches only the exact start of a function; an address inside one finds nothing. The pointer
// stays valid because the map is static and never changes once built.
const Symbol* findSymbol(chain::sha256::ScanFn fn) {
    const auto& symbols = programSymbols();
    const auto it = symbols.find(reinterpret_cast<uintptr_t>(fn));
    return it == symbols.end() ? nullptr : &it->second;
}

// The name must equal the one in the generated table exactly, as both come from symbol names. Null
// means there is no instruction list to join the trace counts with.
const code::Function* findCode(const std::string& name) {
    for (const code::Function& f : code::kFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

// How many times each byte offset of fn's code was the start of an
// executed instruction while fn hashed `count` nonces, in a traced child.
std::vector<uint32_t> traceCounts(chain::sha256::ScanFn fn, size_t size, uint32_t count,
                                  std::string& error) {
    // Prepared before the fork, so the child has only the kernel itself to run between its stop
    // and its exit.
    const chain::sha256::ScanWork work = chain::sha256::prepareScan(chain::sha256::sampleHeader(1));
    std::vector<uint32_t> found(count + 64);
    std::vector<uint32_t> counts(size);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        error = "fork failed";
        return {};
    }
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
        // Stops the child so that the parent can take over before the kernel's first instruction.
        // If tracing was refused, the child exits with 3 instead, and the parent's WIFSTOPPED
        // check reports it.
        raise(SIGSTOP);
        fn(work, 0, count, 0, found.data());
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        error = "could not trace the kernel (ptrace not permitted?)";
        return {};
    }
    // fork copies the address space, so the kernel has the same address in the child as here.
    const uintptr_t start = reinterpret_cast<uintptr_t>(fn);
    for (;;) {
        if (ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr) != 0) {
            error = "ptrace single-step failed";
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return {};
        }
        if (waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        user_regs_struct regs{};
        if (ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0) continue;
        const uintptr_t pc = regs.rip;
        // Steps outside the kernel, such as those in raise or in a function the kernel calls, are
        // not counted. The index is a byte offset, so only offsets where an instruction starts
        // become non-zero.
        if (pc >= start && pc < start + size) ++counts[pc - start];
    }
    // Counts from a child that crashed or was killed would be partial, so they are dropped and the
    // caller gets an empty vector.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the traced kernel did not finish";
        return {};
    }
    return counts;
}

// ---------------------------------------------------------------------------
// The port-bound loop: the mix's classes spread evenly over about kSlots
// instructions, each class's template instructions taken in turn so that
// consecutive uses of one destination register are far apart.

constexpr int kSlots = 600;

// Owns one mapping that holds generated code. It is filled while writable and then switched to
// executable, so it is never both at once. Copying is deleted because two owners would unmap the
// same pages.
class ExecPage {
  public:
    // A failure leaves page_ null instead of throwing; portBound checks loop() for null and
    // returns 0.
    explicit ExecPage(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        std::memcpy(p, bytes.data(), size_);
        if (mprotect(p, size_, PROT_READ | PROT_EXEC) != 0) {
            munmap(p, size_);
            return;
        }
        page_ = p;
    }
    ExecPage(const ExecPage&) = delete;
    ExecPage& operator=(const ExecPage&) = delete;
    ~ExecPage() {
        if (page_) munmap(page_, size_);
    }
    using Loop = void (*)(uint64_t iterations);
    // The iteration count arrives in rdi under the System V calling convention, the register that
    // the generated tail decrements. It must be at least 1, since 0 would wrap round on the first
    // decrement.
    Loop loop() const { return reinterpret_cast<Loop>(page_); }

  private:
    void* page_ = nullptr;
    size_t size_;
};

// Runs the mix and gives nonces per second; 0 if it cannot run.
double portBound(const std::vector<double>& perNonce, SecondsFn clock, double seconds,
                 int samples) {
    double total = 0;
    for (double x : perNonce) total += x;
    if (total <= 0) return 0;
    std::vector<int> want(code::kClasses), done(code::kClasses), next(code::kClasses);
    int slots = 0;
    for (int c = 0; c < code::kClasses; ++c) {
        // Each class gets its share of kSlots: 3 of 10 operations per nonce become 180 slots.
        // Rounding can make the sum differ a little from 600, so the code below uses slots, and a
        // class with less than 1/1200 of the mix drops out.
        want[c] = static_cast<int>(std::lround(perNonce[c] / total * kSlots));
        slots += want[c];
    }
    std::vector<uint8_t> bytes;
    for (int s = 0; s < slots; ++s) {
        int best = -1;
        double behind = -1e9;
        for (int c = 0; c < code::kClasses; ++c) {
            if (done[c] >= want[c]) continue;
            // How far the class lags behind an even spread after this slot. With 400 and 200
            // wanted of 600, the first slot compares 0.67 with 0.33 and takes the first class, the
            // second 0.33 with 0.67 and takes the other, the third 1 with 0, giving the pattern A
            // B A. A class that is still short always exists here, because fewer than slots
            // instructions have been placed.
            const double d = static_cast<double>(want[c]) * (s + 1) / slots - done[c];
            if (d > behind) behind = d, best = c;
        }
        const code::Template& t = code::kTemplates[best].t[next[best]];
        next[best] = (next[best] + 1) % code::kTemplates[best].count;
        ++done[best];
        bytes.insert(bytes.end(), t.bytes, t.bytes + t.length);
    }
    // dec %rdi; jnz back to the start; then clear the upper vector state the
    // loop dirtied (the rest of the program may run legacy SSE code) and ret.
    const int32_t back = -static_cast<int32_t>(bytes.size() + 3 + 6);
    const uint8_t tail[] = {0x48, 0xff, 0xcf, 0x0f, 0x85};
    bytes.insert(bytes.end(), tail, tail + sizeof tail);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(back) >> (8 * i)));
    const bool avx = __builtin_cpu_supports("avx");
    if (avx) bytes.insert(bytes.end(), {0xc5, 0xf8, 0x77});
    bytes.push_back(0xc3);
    const ExecPage page(bytes);
    if (!page.loop()) return 0;
    // Start with clean upper halves, as the kernels do.
    if (avx) __asm__ volatile("vzeroupper");
    // One pass runs slots instructions and a nonce needs total of them. At 3000 operations per
    // nonce, a pass of 600 is worth 0.2 nonces.
    const double noncesPerIteration = slots / total;
    uint64_t iterations = 1000;
    for (;;) {  // about a tenth of a sample's time
        const double t0 = clock();
        page.loop()(iterations);
        const double dt = clock() - t0;
        // Once a trial is long enough to time, its count is scaled to a full sample: 256000
        // iterations in 0.06 s become about 2.1 million for a 0.5 s sample. The lower limit of
        // 1e-9 avoids dividing by zero, and the minimum of 1 keeps the loop's counter from
        // wrapping.
        if (dt > seconds / 10 || iterations > (uint64_t{1} << 40)) {
            iterations =
                std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(iterations) *
                                                            seconds / std::max(dt, 1e-9)));
            break;
        }
        iterations *= 4;
    }
    double best = 0;
    for (int i = 0; i < samples; ++i) {
        const double t0 = clock();
        page.loop()(iterations);
        const double dt = clock() - t0;
        // The fastest sample wins: interruptions and lower clock speeds can only make a sample
        // slower, and an upper bound is wanted.
        best = std::max(best, static_cast<double>(iterations) * noncesPerIteration / dt);
    }
    return best;
}

}  // namespace

// Gives 0 when the function has no symbol, which callers cannot tell apart from a symbol of size
// 0.
size_t symbolSize(chain::sha256::ScanFn fn) {
    const Symbol* s = findSymbol(fn);
    return s ? s->size : 0;
}

KernelCode analyseKernel(chain::sha256::ScanFn fn, uint32_t perStep) {
    KernelCode out;
    out.noncesPerStep = perStep;
    const Symbol* sym = findSymbol(fn);
    if (!sym) {
        out.error = "kernel not in the symbol table";
        return out;
    }
    out.symbolBytes = sym->size;
    const code::Function* f = findCode(sym->name);
    if (!f) {
        out.error = "no disassembly of " + sym->name;
        return out;
    }
    if (perStep == 0) {
        out.error = "unknown nonces per step";
        return out;
    }
    // Three steps: the code run once per call (the batch's preparation)
    // shows up once, the loop's body three times. Both 3k and 2k + 1
    // nonces take three steps only if a step hashes exactly k.
    constexpr uint32_t kSteps = 3;
    // A step's straight code runs once a step; a kernel with rolled loops
    // runs their bodies several times a step, more instructions than the
    // straight code. So the steps run are the smallest count that a tenth
    // of the repeated instructions share, not the most common count (the
    // last step's handling of a partial step runs one time fewer). Where
    // nearly all of a step is one rolled loop (the SHA + side passes),
    // its straight code is less than a tenth: then a smaller count that
    // divides that one, shared by a hundredth, is the steps run.
    const auto stepsRun = [](const std::vector<uint32_t>& counts) {
        std::map<uint32_t, size_t> histogram;
        size_t repeated = 0;
        for (uint32_t c : counts)
            if (c >= 2) {
                ++histogram[c];
                ++repeated;
            }
        for (const auto& [count, insns] : histogram)
            if (10 * insns >= repeated) {
                for (const auto& [small, few] : histogram)
                    if (small < count && count % small == 0 && 100 * few >= repeated) return small;
                return count;
            }
        return 0u;
    };
    const std::vector<uint32_t> check =
        traceCounts(fn, sym->size, perStep * (kSteps - 1) + 1, out.error);
    if (check.empty()) return out;
    const std::vector<uint32_t> counts = traceCounts(fn, sym->size, perStep * kSteps, out.error);
    if (counts.empty()) return out;
    if (stepsRun(check) != kSteps || stepsRun(counts) != kSteps) {
        out.error = "nonces per step is not " + std::to_string(perStep);
        return out;
    }
    out.mix.assign(code::kClasses, 0.0);
    const double perNonce = 1.0 / (kSteps * perStep);
    for (uint32_t i = 0; i < f->count; ++i) {
        const code::Insn& in = f->insns[i];
        if (in.offset >= counts.size() || counts[in.offset] < 2) continue;
        const double n = counts[in.offset] * perNonce;
        if (counts[in.offset] >= kSteps) out.hotBytes += in.length;
        if (in.cls >= 0) {
            out.mix[static_cast<size_t>(in.cls)] += n;
            out.opsPerNonce += n;
        }
        if (in.mem & code::kLoad) out.loadsPerNonce += n;
        if (in.mem & code::kStore) out.storesPerNonce += n;
    }
    return out;
}

// May be called repeatedly for the same kernel: each call can only raise the bounds. Kernels whose
// analysis failed are skipped and keep their bounds as they were.
void sampleBounds(KernelCode& k, SecondsFn clock, double seconds, int samples) {
    if (!k.error.empty() || k.mix.empty()) return;
    k.ceiling = std::max(k.ceiling, portBound(k.mix, clock, seconds, samples));
    if (k.mix[code::k_sha256rnds2] > 0) {
        // The kernel's own sha256rnds2 per nonce: 60 for a SHA-only
        // kernel, fewer where vector lanes hash the other nonces.
        std::vector<double> sha(code::kClasses, 0.0);
        sha[code::k_sha256rnds2] = k.mix[code::k_sha256rnds2];
        k.shaBound = std::max(k.shaBound, portBound(sha, clock, seconds, samples));
    }
}

void printCeilings(const std::vector<std::string>& names, const std::vector<double>& rates,
                   const std::vector<KernelCode>& codes, bool cpuTime, double hz) {
    std::printf("\n%-*s %10s %6s %12s %6s %7s %12s %6s %7s %7s %6s %8s %8s\n", kNameWidth, "kernel",
                "measured", "cyc/n", "port bound", "cyc/n", "% port", "SHA bound", "cyc/n", "% SHA",
                "ops/n", "ld+st", "code KiB", "hot KiB");
    const auto cycles = [hz](double rate) { return rate > 0 ? hz / rate : 0.0; };
    for (size_t i = 0; i < names.size(); ++i) {
        const KernelCode& k = codes[i];
        std::printf("%-*s %6.2f M/s %6.1f", kNameWidth, names[i].c_str(), rates[i] / 1e6,
                    cycles(rates[i]));
        if (!k.error.empty() || k.ceiling <= 0) {
            std::printf("  %s (code %.1f KiB)\n", k.error.empty() ? "no bound" : k.error.c_str(),
                        static_cast<double>(k.symbolBytes) / 1024);
            continue;
        }
        std::printf(" %8.2f M/s %6.1f %6.1f%%", k.ceiling / 1e6, cycles(k.ceiling),
                    100 * rates[i] / k.ceiling);
        if (k.shaBound > 0)
            std::printf(" %8.2f M/s %6.1f %6.1f%%", k.shaBound / 1e6, cycles(k.shaBound),
                        100 * rates[i] / k.shaBound);
        else
            std::printf(" %12s %6s %7s", "-", "-", "-");
        std::printf(" %7.1f %6.1f %8.1f %8.1f\n", k.opsPerNonce, k.loadsPerNonce + k.storesPerNonce,
                    static_cast<double>(k.symbolBytes) / 1024,
                    static_cast<double>(k.hotBytes) / 1024);
    }
    std::printf(
        "\nport bound: the kernel's own executed instructions per nonce (counted by tracing\n"
        "it), run as independent register operations: no dependencies, no memory traffic,\n"
        "no front-end limit. SHA bound: the kernel's sha256rnds2 alone, independent (60 per\n"
        "nonce hashed on the SHA unit). ops/n: instructions per nonce that use an execution\n"
        "port; ld+st: memory accesses per nonce. code: the kernel function's size (symbol\n"
        "table); hot: the bytes of its instructions that every loop step runs (this CPU's\n"
        "first-level instruction cache: %ld KiB). Rates per second of %s; cyc/n: core\n"
        "cycles per nonce at the clock velk-bench measured.\n",
        sysconf(_SC_LEVEL1_ICACHE_SIZE) / 1024, cpuTime ? "thread CPU time" : "wall time");
}

// Returns a fragment that begins with a comma, to be appended after an earlier member of an open
// JSON object. A kernel without a bound gets a null ceiling, so the key is present either way.
std::string ceilingJson(const KernelCode& k, double rate) {
    char buf[512];
    if (!k.error.empty() || k.ceiling <= 0) {
        std::snprintf(buf, sizeof buf, ",\"code_bytes\":%zu,\"ceiling\":null", k.symbolBytes);
        return buf;
    }
    std::string mix;
    for (int c = 0; c < code::kClasses; ++c) {
        // Classes the kernel does not use are left out of the mix. The comma depends on what has
        // already been written, not on the index, so skipped classes leave no gap.
        if (k.mix[static_cast<size_t>(c)] <= 0) continue;
        std::snprintf(buf, sizeof buf, "%s\"%s\":%.2f", mix.empty() ? "" : ",",
                      code::kClassNames[c], k.mix[static_cast<size_t>(c)]);
        mix += buf;
    }
    // buf is free to be reused because each mix entry has already been copied into the string. The
    // format leaves two braces open, for mix and ceiling, and the return closes them. A kernel
    // without SHA instructions reports 0 for both SHA fields.
    std::snprintf(buf, sizeof buf,
                  ",\"code_bytes\":%zu,\"ceiling\":{\"port_bound\":%.0f,\"percent\":%.1f,"
                  "\"sha_bound\":%.0f,\"sha_percent\":%.1f,\"hot_bytes\":%zu,"
                  "\"nonces_per_step\":%u,\"ops_per_nonce\":%.2f,\"loads_per_nonce\":%.2f,"
                  "\"stores_per_nonce\":%.2f,\"mix\":{",
                  k.symbolBytes, k.ceiling, 100 * rate / k.ceiling, k.shaBound,
                  k.shaBound > 0 ? 100 * rate / k.shaBound : 0.0, k.hotBytes, k.noncesPerStep,
                  k.opsPerNonce, k.loadsPerNonce, k.storesPerNonce);
    return buf + mix + "}}";
}

}  // namespace velkbench
