#pragma once
// A thin layer over the Tcl/Tk C API. Every command runs as a list of
// arguments (never as a script built from data), every text crosses the
// boundary through the "utf-8" encoding and every path through the system
// encoding, and no C++ exception ever crosses a Tcl frame.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;
struct Tcl_Command_;

namespace zor15::tk {

// A Tcl command failed; what() is the interpreter's result as UTF-8.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One counted reference to a Tcl value.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* value);  // takes a reference of its own
  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();

  Tcl_Obj* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  Tcl_Obj* value_ = nullptr;
};

// UTF-8 text (NUL and characters beyond the BMP included) as a Tcl value.
Obj text(Tcl_Interp* interp, std::string_view utf8);
// A Tcl value as UTF-8 text.
std::string to_text(Tcl_Interp* interp, Tcl_Obj* value);
// A path's native bytes through the system encoding, and back.
Obj path(const std::filesystem::path& value);
std::filesystem::path to_path(Tcl_Obj* value);
Obj integer(long long value);
Obj list(const std::vector<Obj>& items);
Obj list(std::initializer_list<Obj> items);
// The elements of a Tcl list; throws TclError when the value is no list.
std::vector<Obj> elements(Tcl_Interp* interp, Tcl_Obj* list);
// A text in Tcl's own form, without a copy, valid while the value lives
// unchanged: UTF-8 for text without NUL or characters beyond the BMP. It
// serves to compare and search texts the window holds anyway, never to hand
// them on. The element form reads one element of a list (empty when there is
// no such element or the value is no list).
std::string_view internal_text(Tcl_Obj* value);
std::string_view internal_element(Tcl_Obj* list, int index);

// One argument of a command: UTF-8 text, a number or a ready Tcl value.
class Arg {
 public:
  Arg(const char* utf8) : text_(utf8) {}
  Arg(std::string_view utf8) : text_(utf8) {}
  Arg(const std::string& utf8) : text_(utf8) {}
  Arg(int number) : value_(integer(number)) {}
  Arg(Obj value) : value_(std::move(value)) {}

  Obj to_obj(Tcl_Interp* interp) const;

 private:
  std::string_view text_;
  Obj value_;
};

// Runs one command given as its words; returns the interpreter's result.
// Throws TclError when the command fails.
Obj eval(Tcl_Interp* interp, std::initializer_list<Arg> words);
Obj eval(Tcl_Interp* interp, const std::vector<Obj>& words);
// The same for a few words that are ready Tcl values, as a loop that runs one
// command many times passes them; the result stays in the interpreter.
void invoke(Tcl_Interp* interp, std::initializer_list<Obj> words);
// The same, with the result as UTF-8 text.
std::string eval_text(Tcl_Interp* interp, std::initializer_list<Arg> words);

// Global (or namespace-qualified) variables; get_var throws TclError when unset.
void set_var(Tcl_Interp* interp, const std::string& name, const Obj& value);
void set_var(Tcl_Interp* interp, const std::string& name, std::string_view utf8);
Obj get_var_obj(Tcl_Interp* interp, const std::string& name);
std::string get_var(Tcl_Interp* interp, const std::string& name);

enum class Icon { info, warning, error };
// tk_messageBox over the root window with one OK button; waits until dismissed.
void message_box(Tcl_Interp* interp, Icon icon, std::string_view title, std::string_view message);

// A Tcl command that calls a C++ handler. The handler runs behind a barrier:
// whatever it throws is shown in an error box, and Tcl always sees success,
// so the window stays usable. The command goes when this object goes (or
// earlier, when the interpreter deletes it).
class Command {
 public:
  Command(Tcl_Interp* interp, std::string name, std::function<void()> handler);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& name() const { return name_; }

  struct Binding;

 private:
  friend struct Binding;
  Tcl_Interp* interp_;
  std::string name_;
  Binding* binding_;
  Tcl_Command_* token_ = nullptr;
};

// The interpreter of the window: Tcl and Tk initialised, the main window "."
// created (not yet shown). Throws TclError when Tcl or Tk cannot start (no
// library scripts, no display).
class Interp {
 public:
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* get() const { return interp_; }

 private:
  Tcl_Interp* interp_;
};

// Dispatches events until every main window has been destroyed.
void main_loop();

}  // namespace zor15::tk
