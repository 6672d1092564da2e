#pragma once
// libcurl, opened when it is first used instead of when the program starts. Loading it with its
// thirty dependent libraries costs a program start more than all the rest of a small run, and
// only runs that reach an FTP or SFTP server use it; so the programs do not link it, and this
// file pair defines the few libcurl functions the system calls, each of which opens the library
// (once, on first use) and calls the real one.
//
// When the library cannot be opened the functions fail the way libcurl itself reports failure:
// curl_global_init() returns CURLE_FAILED_INIT, curl_easy_init(), curl_multi_init(),
// curl_multi_info_read() and curl_slist_append() return null, the multi functions
// CURLM_INTERNAL_ERROR, the others CURLE_FAILED_INIT or do nothing; loadError() tells why.
//
// Any thread; opening happens once under std::call_once. Never throws.

#include <string>

class CurlLibrary {
 public:
  // Opens libcurl if that has not been tried yet; empty when it is open, else the reason it is not.
  static const std::string& loadError();
};
