// Shell links on Windows: a ShellLink object filled in and saved through its
// IPersistFile interface.
#include "core/platform/shell.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "core/platform/windows/utf16.h"

namespace nolt::shell {
namespace {

// COM for the calling thread while it lives. A thread that already runs COM in
// another apartment model keeps it (RPC_E_CHANGED_MODE): the ShellLink object
// works in either, and that initialisation is not ours to undo.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT result() const { return hr_ == RPC_E_CHANGED_MODE ? S_OK : hr_; }

private:
    HRESULT hr_;
};

// Owns one interface pointer.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (p_) p_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    void** out() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

}  // namespace

Status createShortcut(const Shortcut& s) {
    auto failed = [&](const std::string& what, HRESULT hr) {
        return fail("create shortcut " + s.path + ": " + what + ": " +
                    win::errorText(static_cast<unsigned long>(hr)));
    };
    auto path = win::toWide(s.path);
    auto target = win::toWide(s.target);
    auto workDir = win::toWide(s.workDir);
    auto arguments = win::toWide(s.arguments);
    auto description = win::toWide(s.description);
    auto icon = win::toWide(s.iconFile);
    if (!path || !target || !workDir || !arguments || !description || !icon)
        return failed("text", HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION));

    ComScope com;
    if (FAILED(com.result())) return failed("CoInitializeEx", com.result());
    ComRef<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out());
    if (FAILED(hr)) return failed("ShellLink", hr);
    if (FAILED(hr = link->SetPath(target->c_str()))) return failed("target", hr);
    if (FAILED(hr = link->SetWorkingDirectory(workDir->c_str()))) return failed("working folder", hr);
    if (FAILED(hr = link->SetArguments(arguments->c_str()))) return failed("arguments", hr);
    if (FAILED(hr = link->SetDescription(description->c_str()))) return failed("description", hr);
    if (FAILED(hr = link->SetIconLocation(icon->c_str(), 0))) return failed("icon", hr);
    ComRef<IPersistFile> file;
    if (FAILED(hr = link->QueryInterface(IID_IPersistFile, file.out()))) return failed("IPersistFile", hr);
    if (FAILED(hr = file->Save(path->c_str(), TRUE))) return failed("save", hr);
    return ok();
}

}  // namespace nolt::shell
