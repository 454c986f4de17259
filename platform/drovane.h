#ifndef PLATFORM_DROVANE_H_
#define PLATFORM_DROVANE_H_

// Drovane, the portable runtime: child processes, threads, sleeping, the calling
// thread's handle and bounded formatted printing. One interface; the build picks
// the backend for the platform (drovane/*_posix.cc or drovane/*_win32.cc).

#include <cstdarg>
#include <cstdint>

#include "kv_status.h"

// printf-style checking of format strings; mingw's C99 printf is GNU's kind.
#if defined(__MINGW32__)
#define DV_PRINTF_LIKE(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define DV_PRINTF_LIKE(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#endif

struct DVProcess;      // a started child process; owned by the caller until waited for
struct DVThread;       // a thread; see DV_CreateThread and DV_GetCurrentThread
struct DVProcessAttr;  // reserved for process options; callers pass null

// A span of time in milliseconds. Conversions saturate at the largest value.
typedef uint32_t DVInterval;

enum DVThreadType { DV_USER_THREAD = 0 };
enum DVThreadPriority { DV_PRIORITY_NORMAL = 1 };
enum DVThreadScope { DV_GLOBAL_THREAD = 1 };  // scheduled by the operating system
enum DVThreadState { DV_JOINABLE_THREAD = 0, DV_UNJOINABLE_THREAD = 1 };

// Starts the program at `path` (taken relative to the current directory, never
// searched for on PATH; on Windows ".exe" is added to a name without extension) with the
// null-terminated `argv`, the environment `envp` (null: the caller's own) and the caller's standard
// streams. `attributes` must be null. The child inherits no descriptor that the runtime or the IPC
// layer opened. Returns a handle to pass to DV_WaitProcess, or null when no process was started
// (missing or non-executable program, no resources). Any thread.
DVProcess* DV_CreateProcess(const char* path, char* const* argv, char* const* envp,
                            const DVProcessAttr* attributes);

// Waits until the process has ended, stores its exit code in *exitCode (when not
// null; a process ended by signal N reports 128 + N), and frees the handle.
// Returns KV_OK; DV_ERROR_NO_PROCESS for a null handle; DV_ERROR_WAIT_FAILED when
// the wait itself failed (the handle is freed all the same). Each handle is waited
// for once, by any one thread.
kvStatus DV_WaitProcess(DVProcess* process, int32_t* exitCode);

// Starts a thread running start(arg). Priority and scope are hints; every thread is
// scheduled by the operating system. A joinable thread's handle stays valid until
// DV_JoinThread; an unjoinable thread's handle is valid only while it runs.
// stackSize 0 means the platform's default. Returns the handle, or null when no
// thread was made (bad argument, no resources). Any thread.
DVThread* DV_CreateThread(DVThreadType type, void (*start)(void* arg), void* arg,
                          DVThreadPriority priority, DVThreadScope scope, DVThreadState state,
                          uint32_t stackSize);

// Waits until the joinable thread has finished and frees its handle. Returns
// KV_OK, or DV_ERROR_NO_THREAD for a null, unjoinable or own handle. Each handle
// is joined once, by any one other thread.
kvStatus DV_JoinThread(DVThread* thread);

// The calling thread's handle, also for the main thread and for threads that
// Drovane did not start. No two live threads share a handle. Never null. Any thread.
DVThread* DV_GetCurrentThread();

// Interval conversions. Any thread.
DVInterval DV_SecondsToInterval(uint32_t seconds);
DVInterval DV_MillisecondsToInterval(uint32_t milliseconds);

// Suspends the calling thread alone for at least the interval. Any thread.
void DV_Sleep(DVInterval interval);

// printf-style formatting into buffer: stores at most size - 1 characters and a
// terminating zero (nothing at all when size is 0) and returns the count stored,
// the zero excluded: never the would-be length, never more than size - 1. An
// encoding error stores an empty string and returns 0. Any thread.
uint32_t DV_snprintf(char* buffer, uint32_t size, const char* format, ...) DV_PRINTF_LIKE(3, 4);
uint32_t DV_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args)
    DV_PRINTF_LIKE(3, 0);

#endif  // PLATFORM_DROVANE_H_
