// Owned<T, Free>: a unique_ptr for a handle of a C library, released by that
// library's own function.
//
// For the handles the infra wrappers keep (libcurl, libarchive, libsecret,
// GLib errors): `Owned<CURL, curl_easy_cleanup>` calls curl_easy_cleanup once
// when it goes, and nothing for a null pointer. What `Free` answers is
// ignored. Move-only, like any unique_ptr; no thread rules of its own.
#pragma once

#include <memory>

namespace zolvar::infra {

// The deleter: calls `Free` on the pointer.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace zolvar::infra
