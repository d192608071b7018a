#pragma once
// Small owning types for GLib objects, so no path forgets an unref or a free.

#include <glib-object.h>

#include <memory>

namespace quillmeadow::shell::gtk {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesUnref {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// A boxed type's reference, released by the type's own unref function.
template <class T, void (*Unref)(T*)>
struct UnrefWith {
    void operator()(T* p) const {
        if (p) Unref(p);
    }
};
template <class T, void (*Unref)(T*)>
using BoxedPtr = std::unique_ptr<T, UnrefWith<T, Unref>>;

}  // namespace quillmeadow::shell::gtk
