/* The harness's crash report: when a test dies of a signal, what the harness
 * knows is printed before the process goes (the signal, the event the
 * harness was delivering on the crashing thread, the library's lines held
 * so far), then the signal goes on to whatever handled it before, a
 * sanitizer's report included. Everything the handler prints is written
 * beforehand into memory of its own, since a signal handler may call
 * neither malloc nor stdio. */
#pragma once

#include <string>

namespace ppbase_harness {

/* Installs the handler once per process, for SIGSEGV, SIGBUS, SIGFPE, SIGILL
 * and SIGABRT, on an alternate stack for the installing thread (a stack
 * overflow is a crash too). Thread-safe. */
void install_crash_report();

/* The library's lines the report shows: one added, or all forgotten (a new
 * test, or the held lines shown). The oldest lines go when the journal is
 * full. Thread-safe. @{ */
void crash_journal_add(const std::string &line);
void crash_journal_clear();
/* @} */

/* Names what the harness delivers on this thread now (NULL: nothing), as
 * the report shows it; name stays valid until it is named otherwise.
 * Thread-bound to the calling thread. */
void crash_note_delivering(const char *name);

/* Names the test now running ("" for none), copied into the report's own
 * memory; cut at 255 characters. Called between tests, from one thread. */
void crash_note_test(const std::string &name);

} // namespace ppbase_harness
