#include "zor15/tk.hpp"

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace zor15::tk {
namespace {

constexpr std::string_view UNEXPECTED_TITLE = "エラー";
constexpr std::string_view UNEXPECTED_MESSAGE = "予期しないエラーが発生しました";

// Tcl's encodings are counted; this gives one back when it goes.
class Encoding {
 public:
  // The named encoding, or the system encoding for nullptr.
  Encoding(Tcl_Interp* interp, const char* name)
      : encoding_(name ? Tcl_GetEncoding(interp, name) : nullptr) {
    if (name && !encoding_) throw TclError("Tcl の文字コードを使えません: " + std::string(name));
  }
  ~Encoding() {
    if (encoding_) Tcl_FreeEncoding(encoding_);
  }
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;
  Tcl_Encoding get() const { return encoding_; }

 private:
  Tcl_Encoding encoding_;
};

class DString {
 public:
  DString() { Tcl_DStringInit(&value_); }
  ~DString() { Tcl_DStringFree(&value_); }
  DString(const DString&) = delete;
  DString& operator=(const DString&) = delete;
  Tcl_DString* get() { return &value_; }
  std::string str() { return std::string(Tcl_DStringValue(&value_), Tcl_DStringLength(&value_)); }

 private:
  Tcl_DString value_;
};

// Tcl's internal form is not standard UTF-8 (NUL is C0 80, characters beyond
// the BMP are surrogate pairs), so every text goes through an encoding.
Obj from_external(Tcl_Encoding encoding, std::string_view bytes) {
  DString internal;
  Tcl_ExternalToUtfDString(encoding, bytes.data(), static_cast<int>(bytes.size()), internal.get());
  return Obj(Tcl_NewStringObj(Tcl_DStringValue(internal.get()), Tcl_DStringLength(internal.get())));
}

std::string to_external(Tcl_Encoding encoding, Tcl_Obj* value) {
  int length = 0;
  const char* internal = Tcl_GetStringFromObj(value, &length);
  DString external;
  Tcl_UtfToExternalDString(encoding, internal, length, external.get());
  return external.str();
}

std::string result_text(Tcl_Interp* interp) {
  return to_text(interp, Tcl_GetObjResult(interp));
}

void show_unexpected(Tcl_Interp* interp, const std::string& description) {
  std::string message(UNEXPECTED_MESSAGE);
  message += description.empty() ? std::string("。") : ": " + description;
  try {
    message_box(interp, Icon::error, UNEXPECTED_TITLE, message);
  } catch (...) {
    // Not even a box can be shown (the root is gone): the terminal is all that is left.
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

#ifdef _WIN32
// Tcl and Tk are linked into the program; their script libraries travel in the
// lib folder beside the executable. Tk is also registered as a package of the
// program, so that "package require Tk" finds it without a DLL.
int start_tcl_and_tk(Tcl_Interp* interp) {
  static constexpr const char* LIBRARIES =
      "set ::tcl_library [file join [file dirname [info nameofexecutable]] lib tcl8.6]\n"
      "set ::tk_library [file join [file dirname [info nameofexecutable]] lib tk8.6]";
  Tcl_StaticPackage(nullptr, "Tk", Tk_Init, Tk_SafeInit);
  if (Tcl_Eval(interp, LIBRARIES) != TCL_OK) return TCL_ERROR;
  if (Tcl_Init(interp) != TCL_OK) return TCL_ERROR;
  return Tk_Init(interp);
}
#else
int start_tcl_and_tk(Tcl_Interp* interp) {
  if (Tcl_Init(interp) != TCL_OK) return TCL_ERROR;
  return Tk_Init(interp);
}
#endif

// Tcl takes its system encoding from the locale, and a shell without LANG
// (servers, containers) gives Latin-1: a UTF-8 file name would come back as
// mojibake. Linux names and texts here are UTF-8 whatever the locale says.
#ifdef _WIN32
void use_utf8_system_encoding() {}
#else
void use_utf8_system_encoding() {
  Tcl_SetSystemEncoding(nullptr, "utf-8");
}
#endif

}  // namespace

// ---- Values ---------------------------------------------------------------

Obj::Obj(Tcl_Obj* value) : value_(value) {
  if (value_) Tcl_IncrRefCount(value_);
}
Obj::Obj(const Obj& other) : Obj(other.value_) {}
Obj::Obj(Obj&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(value_, other.value_);
  return *this;
}
Obj::~Obj() {
  if (value_) Tcl_DecrRefCount(value_);
}

Obj text(Tcl_Interp* interp, std::string_view utf8) {
  const Encoding encoding(interp, "utf-8");
  return from_external(encoding.get(), utf8);
}

std::string to_text(Tcl_Interp* interp, Tcl_Obj* value) {
  const Encoding encoding(interp, "utf-8");
  return to_external(encoding.get(), value);
}

// Tcl's own file commands take a Unix name as bytes in the system encoding;
// a Windows name is UTF-16, which Tcl holds whole, so UTF-8 carries it there.
Obj path(const std::filesystem::path& value) {
#ifdef _WIN32
  const std::u8string name = value.u8string();
  const Encoding encoding(nullptr, "utf-8");
  return from_external(encoding.get(),
                       std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
#else
  return from_external(nullptr, value.native());
#endif
}

std::filesystem::path to_path(Tcl_Obj* value) {
#ifdef _WIN32
  const Encoding encoding(nullptr, "utf-8");
  const std::string name = to_external(encoding.get(), value);
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
  return std::filesystem::path(to_external(nullptr, value));
#endif
}

Obj integer(long long value) {
  return Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)));
}

Obj list(const std::vector<Obj>& items) {
  Obj result(Tcl_NewListObj(0, nullptr));
  for (const Obj& item : items) Tcl_ListObjAppendElement(nullptr, result.get(), item.get());
  return result;
}

std::vector<Obj> elements(Tcl_Interp* interp, Tcl_Obj* list) {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &count, &items) != TCL_OK) {
    throw TclError(result_text(interp));
  }
  return std::vector<Obj>(items, items + count);
}

Obj Arg::to_obj(Tcl_Interp* interp) const {
  return value_ ? value_ : text(interp, text_);
}

// ---- Commands and variables ---------------------------------------------------

Obj eval(Tcl_Interp* interp, const std::vector<Obj>& words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Obj& word : words) objv.push_back(word.get());
  if (Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
    throw TclError(result_text(interp));
  }
  return Obj(Tcl_GetObjResult(interp));
}

Obj eval(Tcl_Interp* interp, std::initializer_list<Arg> words) {
  std::vector<Obj> objects;
  objects.reserve(words.size());
  for (const Arg& word : words) objects.push_back(word.to_obj(interp));
  return eval(interp, objects);
}

std::string eval_text(Tcl_Interp* interp, std::initializer_list<Arg> words) {
  return to_text(interp, eval(interp, words).get());
}

void set_var(Tcl_Interp* interp, const std::string& name, const Obj& value) {
  if (!Tcl_SetVar2Ex(interp, name.c_str(), nullptr, value.get(),
                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    throw TclError(result_text(interp));
  }
}

void set_var(Tcl_Interp* interp, const std::string& name, std::string_view utf8) {
  set_var(interp, name, text(interp, utf8));
}

Obj get_var_obj(Tcl_Interp* interp, const std::string& name) {
  Tcl_Obj* value =
      Tcl_GetVar2Ex(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!value) throw TclError(result_text(interp));
  return Obj(value);
}

std::string get_var(Tcl_Interp* interp, const std::string& name) {
  return to_text(interp, get_var_obj(interp, name).get());
}

void message_box(Tcl_Interp* interp, Icon icon, std::string_view title, std::string_view message) {
  const char* kind = icon == Icon::info ? "info" : icon == Icon::warning ? "warning" : "error";
  eval(interp, {"tk_messageBox", "-parent", ".", "-icon", kind, "-title", title, "-message",
                message, "-type", "ok"});
}

// ---- Handlers -----------------------------------------------------------------

struct Command::Binding {
  std::function<void()> handler;
  Command* owner;

  // The barrier: nothing thrown by a handler may unwind through Tcl's C frames.
  // Should even the report fail (no memory left for its text), noexcept ends
  // the process rather than unwinding through C.
  static int call(void* data, Tcl_Interp* interp, int, Tcl_Obj* const*) noexcept {
    auto* binding = static_cast<Binding*>(data);
    try {
      binding->handler();
    } catch (const std::exception& failure) {
      show_unexpected(interp, failure.what());
    } catch (...) {
      show_unexpected(interp, "");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }

  // Tcl deletes the command (our destructor, a rename, or the interpreter going).
  static void release(void* data) noexcept {
    auto* binding = static_cast<Binding*>(data);
    if (binding->owner) binding->owner->token_ = nullptr;
    delete binding;
  }
};

Command::Command(Tcl_Interp* interp, std::string name, std::function<void()> handler)
    : interp_(interp), name_(std::move(name)), binding_(new Binding{std::move(handler), this}) {
  token_ =
      Tcl_CreateObjCommand(interp_, name_.c_str(), &Binding::call, binding_, &Binding::release);
}

Command::~Command() {
  if (!token_) return;
  binding_->owner = nullptr;
  Tcl_DeleteCommandFromToken(interp_, token_);
}

// ---- Interpreter ----------------------------------------------------------------

Interp::Interp() {
  Tcl_FindExecutable(nullptr);
  use_utf8_system_encoding();
  interp_ = Tcl_CreateInterp();
  // The application's name gives the window its class (WM_CLASS "zor15").
  Tcl_SetVar2Ex(interp_, "argv0", nullptr, Tcl_NewStringObj("zor15", -1), TCL_GLOBAL_ONLY);
  if (start_tcl_and_tk(interp_) != TCL_OK) {
    std::string reason = result_text(interp_);
    Tcl_DeleteInterp(interp_);
    throw TclError(reason);
  }
  // Tk's "send" lets any other client of the X display run Tcl in this
  // process; the window never needs it.
  if (!eval_text(interp_, {"info", "commands", "send"}).empty()) {
    eval(interp_, {"rename", "send", ""});
  }
}

Interp::~Interp() {
  Tcl_DeleteInterp(interp_);
}

void main_loop() {
  Tk_MainLoop();
}

}  // namespace zor15::tk
