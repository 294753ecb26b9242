/* The harness's crash report; see crash_report.h. The handler reads only
 * what was written before the signal: the journal of lines (a fixed buffer,
 * filled under its lock by the threads that log) and the crashing thread's
 * name of its delivery (a pointer into the Delivering that names it); it
 * prints with write(2) alone, then hands the signal on. */
#include "crash_report.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ppbase_harness {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char *kSignalNames[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

struct sigaction g_previous[kSignalCount];

/* The C library's own sigaction, past a sanitizer's interceptor of it: a
 * handler put back through the interceptor runs inside the sanitizer's
 * signal wrapper, and ThreadSanitizer's report from in there breaks off as
 * a nested one. Looked up when installing: dlsym may not run in a handler. */
using Sigaction = int (*)(int, const struct sigaction *, struct sigaction *);
Sigaction g_put_back = sigaction;

/* The journal: whole lines, each ending in '\n', oldest first. */
constexpr size_t kJournalSize = 16 * 1024;
std::mutex g_journal_lock;
char g_journal[kJournalSize];
std::atomic<size_t> g_journal_used{0};
std::atomic<bool> g_journal_dropped{false};

/* Initial-exec: reading it in the handler must not allocate the thread's
 * block of thread-local storage. */
__attribute__((tls_model("initial-exec"))) thread_local const char *t_delivering = nullptr;

/* The running test's name, its end included; written between tests. */
char g_test[256];

std::atomic<bool> g_reporting{false};

void put(const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void put(const char *text) { put(text, strlen(text)); }

void put_number(int number)
{
    char digits[12];
    size_t at = sizeof(digits);
    unsigned value =
        number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 1);
    if (number < 0)
        digits[--at] = '-';
    put(digits + at, sizeof(digits) - at);
}

/* The journal's lines, each indented. */
void put_journal()
{
    const size_t used = g_journal_used.load(std::memory_order_acquire);
    if (used == 0) {
        put("  the harness held no line of the library\n");
        return;
    }
    put("  the library's lines the harness held");
    put(g_journal_dropped.load() ? " (the oldest left out):\n" : ":\n");
    size_t start = 0;
    for (size_t i = 0; i < used; i++) {
        if (g_journal[i] != '\n')
            continue;
        put("    ");
        put(g_journal + start, i + 1 - start);
        start = i + 1;
    }
}

size_t index_of(int signal_number)
{
    for (size_t i = 0; i < kSignalCount; i++) {
        if (kSignals[i] == signal_number)
            return i;
    }
    return 0;
}

/* Back to what handled the signal before, which is put back: a fault the
 * kernel raised comes again as the faulting instruction runs again, to that
 * handler (a sanitizer's reports it then, as if this one had never been);
 * a signal sent by a call (abort, raise, kill) is handed to that handler
 * now, or sent again to be taken once this one returns. */
void hand_on(int signal_number, siginfo_t *info, void *context)
{
    const struct sigaction &previous = g_previous[index_of(signal_number)];
    g_put_back(signal_number, &previous, nullptr);
    if (info != nullptr && info->si_code > 0 && signal_number != SIGABRT)
        return;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
        previous.sa_sigaction(signal_number, info, context);
    else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
        previous.sa_handler(signal_number);
    else
        raise(signal_number);
}

void report(int signal_number, siginfo_t *info, void *context)
{
    /* A second crash while reporting (two threads, or the report itself)
     * goes straight on. */
    if (!g_reporting.exchange(true)) {
        put("ppbase_harness: CRASH: signal ");
        put_number(signal_number);
        put(" (");
        put(kSignalNames[index_of(signal_number)]);
        put(g_test[0] != '\0' ? ") in " : ")");
        put(g_test);
        put("\n");
        const char *delivering = t_delivering;
        put("  while the harness delivered ");
        put(delivering != nullptr ? delivering : "nothing on the crashing thread");
        put("\n");
        put_journal();
    }
    hand_on(signal_number, info, context);
}

/* An alternate stack for the installing thread, kept for the process. */
void give_alternate_stack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        return; /* one is there already (a sanitizer's) */
    static char stack_memory[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack_memory;
    alternate.ss_size = sizeof(stack_memory);
    sigaltstack(&alternate, nullptr);
}

} // namespace

void install_crash_report()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (void *own = dlsym(RTLD_NEXT, "sigaction"))
            g_put_back = reinterpret_cast<Sigaction>(own);
        give_alternate_stack();
        struct sigaction action {};
        action.sa_sigaction = report;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignalCount; i++)
            sigaction(kSignals[i], &action, &g_previous[i]);
    });
}

void crash_journal_add(const std::string &line)
{
    const std::lock_guard<std::mutex> hold(g_journal_lock);
    size_t length = std::min(line.size(), kJournalSize - 1);
    if (length > 0 && line[length - 1] == '\n')
        length--; /* the journal ends each line itself */
    size_t used = g_journal_used.load(std::memory_order_relaxed);
    /* The oldest whole lines go until the new one fits. */
    size_t drop = 0;
    while (used - drop + length + 1 > kJournalSize) {
        const void *end = memchr(g_journal + drop, '\n', used - drop);
        drop = end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - g_journal) + 1
                              : used;
    }
    if (drop > 0) {
        /* Shown as empty while it moves: the handler never reads a half-moved journal. */
        g_journal_used.store(0, std::memory_order_release);
        memmove(g_journal, g_journal + drop, used - drop);
        used -= drop;
        g_journal_dropped.store(true);
    }
    memcpy(g_journal + used, line.data(), length);
    for (size_t i = used; i < used + length; i++) {
        if (g_journal[i] == '\n')
            g_journal[i] = ' '; /* one journal line per logged line */
    }
    g_journal[used + length] = '\n';
    g_journal_used.store(used + length + 1, std::memory_order_release);
}

void crash_journal_clear()
{
    const std::lock_guard<std::mutex> hold(g_journal_lock);
    g_journal_used.store(0, std::memory_order_release);
    g_journal_dropped.store(false);
}

void crash_note_delivering(const char *name) { t_delivering = name; }

void crash_note_test(const std::string &name)
{
    const size_t length = std::min(name.size(), sizeof(g_test) - 1);
    memcpy(g_test, name.data(), length);
    g_test[length] = '\0';
}

} // namespace ppbase_harness
