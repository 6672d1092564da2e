/*
 * Defines the libcurl C functions the program calls, each of which fetches a table of pointers
 * into the real library and calls through it. library() opens the shared object and binds every
 * entry once under call_once, keeping the first failure's text. entries() returns the table only
 * when every symbol was bound, and each forwarder returns its failure value when it gets null. The
 * variadic forwarders read their one argument with the type that the option or info number implies
 * and pass it on, because a va_list cannot be handed to another variadic function.
 */
#include "CurlLibrary.h"

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

// The type-checking macros of the header would rename the definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace {

// ABI version 4 is the one the headers describe.
constexpr const char* kSoname = "libcurl.so.4";

// Holds one pointer per forwarded function, typed as curl.h declares it with the type checks
// turned off; all stay null until bound.
struct Entries {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  void (*easyReset)(CURL*) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  CURLM* (*multiInit)() = nullptr;
  CURLMcode (*multiCleanup)(CURLM*) = nullptr;
  CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...) = nullptr;
  CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMcode (*multiTimeout)(CURLM*, long*) = nullptr;
  CURLMcode (*multiFdset)(CURLM*, fd_set*, fd_set*, fd_set*, int*) = nullptr;
  CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
};

// error holds the first failure's text and stays empty on success; open is true only when every
// entry was bound.
struct Loaded {
  Entries entries;
  std::string error;
  bool open = false;
};

// Only the first absent name is recorded: if two symbols are absent, the message names the one
// bound earlier.
template <typename Function>
bool bind(void* library, const char* name, Function& entry, std::string& error) {
  entry = reinterpret_cast<Function>(dlsym(library, name));
  if (!entry && error.empty()) error = std::string(kSoname) + " has no " + name;
  return entry != nullptr;
}

const Loaded& library() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: handles and callbacks may live until the process ends.
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      // dlerror can return null, hence the fallback text.
      loaded.error = std::string("cannot open ") + kSoname + ": " + (why ? why : "unknown reason");
      return;
    }
    Entries& e = loaded.entries;
    std::string& error = loaded.error;
    bool all = bind(handle, "curl_global_init", e.globalInit, error);
    // bind comes before &&, so it runs even after an earlier failure. Every entry is looked up,
    // and the error keeps the first absent name.
    all = bind(handle, "curl_easy_init", e.easyInit, error) && all;
    all = bind(handle, "curl_easy_cleanup", e.easyCleanup, error) && all;
    all = bind(handle, "curl_easy_reset", e.easyReset, error) && all;
    all = bind(handle, "curl_easy_perform", e.easyPerform, error) && all;
    all = bind(handle, "curl_easy_setopt", e.easySetopt, error) && all;
    all = bind(handle, "curl_easy_getinfo", e.easyGetinfo, error) && all;
    all = bind(handle, "curl_easy_strerror", e.easyStrerror, error) && all;
    all = bind(handle, "curl_slist_append", e.slistAppend, error) && all;
    all = bind(handle, "curl_slist_free_all", e.slistFreeAll, error) && all;
    all = bind(handle, "curl_multi_init", e.multiInit, error) && all;
    all = bind(handle, "curl_multi_cleanup", e.multiCleanup, error) && all;
    all = bind(handle, "curl_multi_setopt", e.multiSetopt, error) && all;
    all = bind(handle, "curl_multi_add_handle", e.multiAddHandle, error) && all;
    all = bind(handle, "curl_multi_remove_handle", e.multiRemoveHandle, error) && all;
    all = bind(handle, "curl_multi_perform", e.multiPerform, error) && all;
    all = bind(handle, "curl_multi_poll", e.multiPoll, error) && all;
    all = bind(handle, "curl_multi_timeout", e.multiTimeout, error) && all;
    all = bind(handle, "curl_multi_fdset", e.multiFdset, error) && all;
    all = bind(handle, "curl_multi_info_read", e.multiInfoRead, error) && all;
    // A partly bound table stays unused, since entries() checks open.
    loaded.open = all;
  });
  return loaded;
}

// The entries, or null when the library is not open.
const Entries* entries() {
  // After the first call, call_once returns at once, so each forwarder pays only that check.
  const Loaded& loaded = library();
  return loaded.open ? &loaded.entries : nullptr;
}

}  // namespace

// Calling this triggers the open attempt, so the text is settled once it returns.
const std::string& CurlLibrary::loadError() { return library().error; }

extern "C" {

CURLcode curl_global_init(long flags) {
  const Entries* e = entries();
  // CURLE_FAILED_INIT tells the pool's initialiser the library is unavailable, and it then reads
  // loadError for the reason.
  return e ? e->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Entries* e = entries();
  return e ? e->easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  // Does nothing when the library is not open; curl_easy_init returned null in that case, so no
  // handle exists.
  if (const Entries* e = entries()) e->easyCleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (const Entries* e = entries()) e->easyReset(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
  const Entries* e = entries();
  return e ? e->easyPerform(handle) : CURLE_FAILED_INIT;
}

// The option's number says the type of its one argument: a long, an object or callback pointer,
// a file offset, or a blob pointer, in ranges of 10000.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Entries* e = entries();
  if (!e) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  // Each option number is a type base plus an index. CURLOPT_CONNECTTIMEOUT in the long range is
  // read as long, CURLOPT_URL (from 10000) as a pointer, CURLOPT_WRITEFUNCTION (from 20000) as a
  // callback and CURLOPT_INFILESIZE_LARGE (from 30000) as curl_off_t. Callers must pass exactly
  // these types, such as 1L rather than 1, because va_arg reads the type named here.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = e->easySetopt(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = e->easySetopt(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Callback = void (*)();
    result = e->easySetopt(handle, option, va_arg(arguments, Callback));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = e->easySetopt(handle, option, va_arg(arguments, curl_off_t));
  } else {
    // Blob options take a pointer to the blob structure.
    result = e->easySetopt(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

// Every kind of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Entries* e = entries();
  if (!e) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  // Every CURLINFO kind passes a pointer to its destination, such as &time for a curl_off_t, so
  // one void* read serves them all.
  void* into = va_arg(arguments, void*);
  va_end(arguments);
  return e->easyGetinfo(handle, info, into);
}

const char* curl_easy_strerror(CURLcode code) {
  const Entries* e = entries();
  // The fixed text means callers that build an error message from it still get words.
  return e ? e->easyStrerror(code) : "libcurl could not be opened";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Entries* e = entries();
  return e ? e->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const Entries* e = entries()) e->slistFreeAll(list);
}

CURLM* curl_multi_init() {
  const Entries* e = entries();
  return e ? e->multiInit() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  const Entries* e = entries();
  // Multi functions report the library's absence as CURLM_INTERNAL_ERROR.
  return e ? e->multiCleanup(multi) : CURLM_INTERNAL_ERROR;
}

// As for the easy options: the number says whether the one argument is a long or a pointer.
CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  const Entries* e = entries();
  if (!e) return CURLM_INTERNAL_ERROR;
  va_list arguments;
  va_start(arguments, option);
  CURLMcode result;
  // Multi options have no blob range, so everything from the off_t base up is read as curl_off_t.
  // CURLMOPT_MAXCONNECTS, given 1L by the pool, falls in the long range.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = e->multiSetopt(multi, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = e->multiSetopt(multi, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Callback = void (*)();
    result = e->multiSetopt(multi, option, va_arg(arguments, Callback));
  } else {
    result = e->multiSetopt(multi, option, va_arg(arguments, curl_off_t));
  }
  va_end(arguments);
  return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  const Entries* e = entries();
  return e ? e->multiAddHandle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  const Entries* e = entries();
  return e ? e->multiRemoveHandle(multi, handle) : CURLM_INTERNAL_ERROR;
}

// running is written only by the real function; with no library it keeps the caller's value.
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  const Entries* e = entries();
  return e ? e->multiPerform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extraCount, int timeoutMs, int* ready) {
  const Entries* e = entries();
  return e ? e->multiPoll(multi, extra, extraCount, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_timeout(CURLM* multi, long* timeoutMs) {
  const Entries* e = entries();
  return e ? e->multiTimeout(multi, timeoutMs) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_fdset(CURLM* multi, fd_set* read, fd_set* write, fd_set* except, int* highest) {
  const Entries* e = entries();
  return e ? e->multiFdset(multi, read, write, except, highest) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  const Entries* e = entries();
  // Null ends a caller's loop over messages, the same as when none are left.
  return e ? e->multiInfoRead(multi, left) : nullptr;
}

}  // extern "C"
