// tovrik-tool completion bash|zsh: the shell's completion script, written from
// the command line main builds, so that it offers exactly the commands and
// options this tovrik-tool takes. What a word is (an archive, an entry's
// name, a file, a folder, one of a few words) follows from its metavariable:
// ARCHIVE, NAME, FILE, DIR, LIST, or a type name that lists its values as
// "{a,b}".
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"

namespace tovrik::tool {

namespace {

// The help text and the check on SHELL both come from this list. A shell added here also needs a
// branch of its own in declare's Run, where whatever is not bash gets the zsh script.
constexpr std::array<std::string_view, 2> shells = {"bash", "zsh"};

// What a word on the command line is, as completion offers it.
struct Kind {
  // A new kind needs a case in bash_kind and one in zsh_action, and a branch in the script's
  // _tovrik_tool_offer for bash to offer something.
  enum What { nothing, archive, name, file, directory, words } what = nothing;
  std::vector<std::string> values;  // for words
};

// The kind a metavariable (an operand's name, or an option's type name, with
// any "{a,b}" of values after a ':') stands for.
Kind kind_of(const std::string& type_name) {
  const std::string base = type_name.substr(0, type_name.find(':'));
  // Listed values win over the name before them. In "TEXT:{bash,zsh}" the ':' is at 4 and the '}'
  // at 14, so 8 characters are taken from position 6: "bash,zsh", which the loop splits at the
  // comma.
  if (const auto open = type_name.find(":{"); open != std::string::npos) {
    Kind kind{Kind::words, {}};
    std::stringstream values(type_name.substr(open + 2, type_name.find('}', open) - open - 2));
    for (std::string value; std::getline(values, value, ',');) {
      kind.values.push_back(value);
    }
    return kind;
  }
  if (base == "ARCHIVE") {
    return {Kind::archive, {}};
  }
  if (base == "NAME") {
    return {Kind::name, {}};
  }
  if (base == "FILE" || base == "LIST") {
    return {Kind::file, {}};
  }
  if (base == "DIR") {
    return {Kind::directory, {}};
  }
  // Whatever matches no word above, such as the N of --jobs, is a value about which completion
  // knows nothing to offer.
  return {};
}

// An operand's kind: its values where it lists them, else by its name.
Kind operand_kind(const CLI::Option& operand) {
  Kind kind = kind_of(operand.get_type_name());
  // An operand's type name is usually just the type of its variable, so unless it lists values the
  // name given to add_option decides.
  return kind.what == Kind::words ? kind : kind_of(operand.get_name());
}

// This count is 0 for a flag, 1 for a single value and more for what is bound to a list, so the
// two functions tell the three apart.
bool repeats(const CLI::Option& option) { return option.get_items_expected_max() > 1; }
bool takes_value(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

std::vector<const CLI::Option*> named_options(const CLI::App& app) {
  return app.get_options([](const CLI::Option* option) { return option->nonpositional(); });
}
std::vector<const CLI::Option*> operands(const CLI::App& app) {
  return app.get_options([](const CLI::Option* option) { return !option->nonpositional(); });
}

// What `make` makes of each of items, in order.
template <class Items, class Make>
std::vector<std::string> each(const Items& items, Make make) {
  std::vector<std::string> made(items.size());
  std::transform(items.begin(), items.end(), made.begin(), make);
  return made;
}

// Every name of an option: -C then --directory.
std::vector<std::string> names_of(const CLI::Option& option) {
  std::vector<std::string> names =
      each(option.get_snames(), [](const std::string& name) { return "-" + name; });
  const std::vector<std::string> long_names =
      each(option.get_lnames(), [](const std::string& name) { return "--" + name; });
  names.insert(names.end(), long_names.begin(), long_names.end());
  return names;
}

std::string joined(const std::vector<std::string>& words, const std::string& between) {
  std::string all;
  for (const std::string& word : words) {
    // The separator goes in only once there is text, so one word stands alone and no words give an
    // empty string.
    all += (all.empty() ? "" : between) + word;
  }
  return all;
}

std::vector<const CLI::App*> subcommands(const CLI::App& root) {
  // The filter that takes everything is needed: without one, CLI11 returns only the subcommands
  // the parse has met, here the one that is running.
  return root.get_subcommands([](const CLI::App* /*sub*/) { return true; });
}

// The option that names the folder a command's FILE operands are taken in
// (create's and update's -C), or none.
const CLI::Option* files_below(const CLI::App& app) {
  const std::vector<const CLI::Option*> taken = operands(app);
  const bool has_files = std::any_of(taken.begin(), taken.end(), [](const CLI::Option* operand) {
    return operand_kind(*operand).what == Kind::file;
  });
  const std::vector<const CLI::Option*> named = named_options(app);
  const auto directory = std::find_if(named.begin(), named.end(), [](const CLI::Option* option) {
    return option->check_lname("directory");
  });
  // Both are needed. What add_looking declares has --directory too, but its operands are ARCHIVE
  // and NAME, so it gives none; what add_packing declares has FILEs and gives its -C.
  return has_files && directory != named.end() ? *directory : nullptr;
}

// The kind bash's script names a word by.
std::string bash_kind(const Kind& kind) {
  switch (kind.what) {
    case Kind::archive:
      return "archive";
    case Kind::name:
      return "name";
    case Kind::file:
      return "file";
    case Kind::directory:
      return "directory";
    case Kind::words:
      // The leading ':' tells a list of words from the fixed kinds. The values tar and zip become
      // ":tar,zip", which the script's ":*" branch takes apart again by dropping the first
      // character and splitting at the commas.
      return ":" + joined(kind.values, ",");
    case Kind::nothing:
      break;
  }
  // The script's _tovrik_tool_offer has no branch for this word, so nothing is offered.
  return "none";
}

// Fixed shell text alternates with case lines made from the command tree. Each fixed piece closes
// the function before it and opens the next one, so the pieces and the loops between them have to
// keep their order. The lines become small lookup functions, which the fixed code at the end calls
// by name.
void write_bash(const CLI::App& root, std::ostream& out) {
  out << R"sh(# bash completion for tovrik-tool, as `tovrik-tool completion bash` wrote it:
# subcommands, their options, archives for ARCHIVE, the archive's entry names
# for NAME, files and folders for FILE. Needs nothing beyond bash itself
# (bash-completion loads it on demand).

_tovrik_tool_commands() {
  echo ")sh"
      << joined(each(subcommands(root), [](const CLI::App* sub) { return sub->get_name(); }), " ")
      << R"sh("
}

# A command's options (with none, those before a command).
_tovrik_tool_options() {
  case $1 in
)sh";
  // Writes one line of the case. For the label list and the options -C,--directory and --wildcards
  // it is: list) echo "-C --directory --wildcards" ;;
  const auto options_line = [&](const std::string& label, const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : named_options(app)) {
      const std::vector<std::string> more = names_of(*option);
      names.insert(names.end(), more.begin(), more.end());
    }
    out << "    " << label << ") echo \"" << joined(names, " ") << "\" ;;\n";
  };
  // The label is a pair of quotes, the pattern that matches the empty argument the script passes
  // while no command has been typed.
  options_line("\"\"", root);
  for (const CLI::App* sub : subcommands(root)) {
    options_line(sub->get_name(), *sub);
  }
  out << R"sh(  esac
}

# What the value of a command's option is; fails for an option that takes none.
_tovrik_tool_value() {
  case $1/$2 in
)sh";
  for (const CLI::App* sub : subcommands(root)) {
    for (const CLI::Option* option : named_options(*sub)) {
      // Flags get no line and fall to the "return 1" that follows, which is how the script knows
      // that the next word is not a value. -j does get one, with the kind none: its number is
      // stepped over as a value, though nothing is offered for it.
      if (takes_value(*option)) {
        const std::vector<std::string> patterns =
            each(names_of(*option),
                 [&](const std::string& name) { return sub->get_name() + "/" + name; });
        // With a command named list and its -C, the line reads: list/-C|list/--directory) echo
        // directory ;;
        out << "    " << joined(patterns, "|") << ") echo "
            << bash_kind(kind_of(option->get_type_name())) << " ;;\n";
      }
    }
  }
  out << R"sh(    *) return 1 ;;
  esac
}

# What a command's operands are, in order; the last, when it ends in "...",
# again for every further operand.
_tovrik_tool_operands() {
  case $1 in
)sh";
  for (const CLI::App* sub : subcommands(root)) {
    const std::vector<std::string> kinds = each(operands(*sub), [](const CLI::Option* operand) {
      // ARCHIVE and a list of NAMEs become "archive name...". The script reads the dots as leave
      // to use the last kind for every further operand; without them, words past the last operand
      // are offered nothing.
      return bash_kind(operand_kind(*operand)) + (repeats(*operand) ? "..." : "");
    });
    out << "    " << sub->get_name() << ") echo \"" << joined(kinds, " ") << "\" ;;\n";
  }
  out << R"sh(  esac
}

# Whether option $2 of command $1 names the folder its FILEs are taken in.
_tovrik_tool_below() {
  case $1/$2 in
)sh";
  for (const CLI::App* sub : subcommands(root)) {
    const CLI::Option* below = files_below(*sub);
    // A command with no such folder gets no line, and the function's closing "return 1" answers
    // for it.
    if (below != nullptr) {
      const std::vector<std::string> patterns = each(
          names_of(*below), [&](const std::string& name) { return sub->get_name() + "/" + name; });
      out << "    " << joined(patterns, "|") << ") return 0 ;;\n";
    }
  }
  // The rest is fixed and leans on the functions above. _tovrik_tool first walks the words before
  // the cursor to find the command, the archive, the FILEs' folder and the number of operands,
  // stepping over option values so that they are not counted. Then it settles what the current
  // word is, in this order: a command, an option's value, an option, an operand. In "tovrik-tool
  // list a.arc x" with the cursor on x, one operand is already counted, so x has the second kind,
  // name, and a.arc is asked for its entries.
  out << R"sh(  esac
  return 1
}

# Offers the words of a kind that begin with $2; $3 is the archive named, $4
# the folder a command's FILEs are taken in (its -C), if one is given.
_tovrik_tool_offer() {
  local cur=$2 IFS=$'\n'
  case $1 in
    archive)
      # Archives first; any file when no name there ends in .arc.
      COMPREPLY=($(compgen -d -- "$cur"; compgen -f -X '!*.arc' -- "$cur"))
      ((${#COMPREPLY[@]} == 0)) && COMPREPLY=($(compgen -f -- "$cur"))
      ;;
    directory) COMPREPLY=($(compgen -d -- "$cur")) ;;
    file)
      if [[ -z $4 ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
      else  # below the folder: a folder's name there ends in '/' and goes on
        local found
        while IFS= read -r found; do
          [[ -d $4/$found ]] && found+=/
          COMPREPLY+=("$found")
        done < <(cd -- "$4" 2> /dev/null && compgen -f -- "$cur")
        [[ ${COMPREPLY[*]} == */* ]] && compopt -o nospace 2> /dev/null
      fi
      ;;
    name)
      # The names as they are, NUL-ended, so that none reads as two; a folder
      # level at a time (a folder's name ends in '/' and goes on); once each.
      local name rest
      local -A seen=()
      while IFS= read -r -d '' name; do
        [[ $name == "$cur"* ]] || continue
        rest=${name:${#cur}}
        [[ $rest == */* ]] && name=$cur${rest%%/*}/
        if [[ -z ${seen[$name]+x} ]]; then
          seen[$name]=1
          COMPREPLY+=("$name")
        fi
      done < <(tovrik-tool list --names --null -- "$3" 2>/dev/null)
      [[ ${COMPREPLY[*]} == */* ]] && compopt -o nospace 2> /dev/null
      ;;
    :*)
      local words=${1:1}
      COMPREPLY=($(compgen -W "${words//,/$'\n'}" -- "$cur"))
      ;;
  esac
}

_tovrik_tool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  local command="" archive="" below="" operands=0 i word kind
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* ]]; then
      if [[ $word == --*=* ]]; then  # the value in the same word
        _tovrik_tool_below "$command" "${word%%=*}" && below=${word#*=}
        continue
      fi
      if _tovrik_tool_value "$command" "$word" > /dev/null; then
        # The value: the next word, or the one after an '=' that bash split off.
        [[ ${COMP_WORDS[i+1]} == = ]] && ((i++))
        ((i++))
        ((i < COMP_CWORD)) && _tovrik_tool_below "$command" "$word" && below=${COMP_WORDS[i]}
      fi
      continue
    fi
    if [[ -z $command ]]; then
      command=$word
    else
      [[ -z $archive ]] && archive=$word
      ((operands++))
    fi
  done
  local IFS=$'\n'
  if [[ -z $command ]]; then
    local words
    words=$(_tovrik_tool_commands; _tovrik_tool_options "")
    COMPREPLY=($(compgen -W "${words// /$'\n'}" -- "$cur"))
    return
  fi
  # An option's value: after it, or after its '=' (bash splits "--directory=D"
  # into three words; the '=' itself is no part of the value).
  local option=$prev
  if [[ $cur == = ]]; then
    cur=""
  elif [[ $prev == = ]]; then
    option=${COMP_WORDS[COMP_CWORD-2]}
  elif [[ $cur == --*=* ]]; then  # one word, where '=' splits none
    option=${cur%%=*}
    if kind=$(_tovrik_tool_value "$command" "$option"); then
      _tovrik_tool_offer "$kind" "${cur#*=}" "$archive"
      COMPREPLY=("${COMPREPLY[@]/#/$option=}")
      return
    fi
  fi
  if [[ $option == -* ]] && kind=$(_tovrik_tool_value "$command" "$option"); then
    _tovrik_tool_offer "$kind" "$cur" "$archive"
    return
  fi
  if [[ $cur == -* ]]; then
    local options
    options=$(_tovrik_tool_options "$command")
    COMPREPLY=($(compgen -W "${options// /$'\n'}" -- "$cur"))
    return
  fi
  local -a kinds
  IFS=' ' read -r -a kinds <<< "$(_tovrik_tool_operands "$command")"
  if ((operands < ${#kinds[@]})); then
    kind=${kinds[operands]}
  else
    kind=${kinds[${#kinds[@]}-1]:-none}
    [[ $kind == *... ]] || kind=none
  fi
  _tovrik_tool_offer "${kind%...}" "$cur" "$archive" "$below"
}

complete -o filenames -F _tovrik_tool tovrik-tool
)sh";
}

// Text inside a zsh spec in single quotes, with what _arguments reads in a
// description or a message ([, ], :, \\) escaped.
std::string zsh_text(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\'') {
      // A single-quoted string cannot hold a quote, so this closes it, adds an escaped quote and
      // opens it again: it's becomes it'\''s.
      escaped += "'\\''";
      continue;
    }
    if (c == '[' || c == ']' || c == ':' || c == '\\') {
      // Left bare, a ':' would end the description's field and a ']' the description itself.
      // "default: none" becomes "default\: none".
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

// The action that offers a kind's words.
std::string zsh_action(const Kind& kind) {
  switch (kind.what) {
    case Kind::archive:
      // The glob qualifier (-.) keeps to regular files, and to links that lead to one.
      return "_files -g \"*.arc(-.)\"";
    case Kind::name:
      // write_zsh defines the function of this name in the script, as it does _tovrik_tool_files,
      // so a new name has to be changed in both places.
      return "_tovrik_tool_names";
    case Kind::file:
      return "_files";
    case Kind::directory:
      return "_directories";
    case Kind::words:
      return "(" + joined(kind.values, " ") + ")";
    case Kind::nothing:
      break;
  }
  // With a single space as its action, _arguments shows the message and offers no matches.
  return " ";
}

// The _arguments specs of a command's options and operands.
std::vector<std::string> zsh_specs(const CLI::App& app) {
  std::vector<std::string> specs;
  const CLI::Option* below = files_below(app);
  // Each pass builds one spec from quoted and unquoted pieces that the shell joins. The -C of
  // add_looking gives '(-C --directory --unpacker)'{-C+,--directory=}'[...]:DIR:_directories',
  // with its help text between the brackets.
  for (const CLI::Option* option : named_options(app)) {
    // A value may follow in the same word too: "-Cdir", "--directory=dir".
    const std::vector<std::string> names =
        takes_value(*option) ? each(names_of(*option),
                                    [](const std::string& name) {
                                      return name + (name.starts_with("--") ? "=" : "+");
                                    })
                             : names_of(*option);
    // An option's own names are in the list too, so that once -C is typed --directory is no longer
    // offered.
    std::vector<std::string> apart = names_of(*option);  // what it may not be given with
    for (const CLI::Option* other : option->get_excludes()) {
      const std::vector<std::string> more = names_of(*other);
      apart.insert(apart.end(), more.begin(), more.end());
    }
    std::string spec = apart.size() > 1 ? "'(" + joined(apart, " ") + ")'" : "";
    spec += repeats(*option) ? "'*'" : "";
    // The braces have to stay outside the quotes, because zsh expands them into one spec for each
    // name. A single name needs no braces and is quoted.
    spec += names.size() > 1 ? "{" + joined(names, ",") + "}" : "'" + names.front() + "'";
    spec += "'[" + zsh_text(option->get_description()) + "]";
    if (takes_value(*option)) {
      const std::string type = option->get_type_name();
      // The message is the type name up to its ':', so what a check adds to it, such as a range or
      // a list of values, is not shown.
      spec += ":" + zsh_text(type.substr(0, type.find(':'))) + ":" + zsh_action(kind_of(type));
    }
    // This quote closes the one opened before the description's '['.
    specs.push_back(spec + "'");
  }
  int position = 0;
  for (const CLI::Option* operand : operands(app)) {
    ++position;
    // Operands count from 1, as _arguments does, and a repeated one becomes "*", which stands for
    // all the rest. ARCHIVE and a list of NAMEs give '1:archive:_files -g "*.arc(-.)"' and
    // '*:name:_tovrik_tool_names'.
    const std::string where = repeats(*operand) ? "*" : std::to_string(position);
    std::string message = operand->get_name();
    for (char& c : message) {
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which a plain char may hold.
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string spec = "'" + where;
    const Kind kind = operand_kind(*operand);
    // FILEs are taken in the folder -C names, where the command has one.
    const std::string action =
        kind.what == Kind::file && below != nullptr ? "_tovrik_tool_files" : zsh_action(kind);
    spec.append(":").append(message).append(":").append(action).append("'");
    specs.push_back(std::move(spec));
  }
  return specs;
}

// The script has two levels. The outer _arguments takes the options before a command and the
// command itself; a case on that command then runs a second _arguments with the command's own
// specs. Both levels get their specs from zsh_specs.
void write_zsh(const CLI::App& root, std::ostream& out) {
  out << R"sh(#compdef tovrik-tool
# zsh completion for tovrik-tool, as `tovrik-tool completion zsh` wrote it:
# subcommands, their options, archives for ARCHIVE, the archive's entry names
# for NAME, files and folders for FILE.

_tovrik_tool_names() {
  local archive=${line[1]}
  local -a names
  names=(${(0)"$(tovrik-tool list --names --null -- ${(Q)archive} 2>/dev/null)"})
  names=(${names:#})  # no empty word after the last NUL
  _multi_parts / names  # a folder level at a time
}

_tovrik_tool_files() {
  local below=${opt_args[-C]:-${opt_args[--directory]}}
  if [[ -n $below ]]; then
    below=${(Q)below}
    [[ $below == /* ]] || below=$PWD/$below  # -W takes a relative folder for none
    _files -W $below
  else
    _files
  fi
}

_tovrik_tool() {
  local curcontext=$curcontext state line
  local -A opt_args
  _arguments -C \
)sh";
  for (const std::string& spec : zsh_specs(root)) {
    // Each line ends in a backslash because the outer _arguments call goes on until the "&&
    // return" written after the commands.
    out << "    " << spec << " \\\n";
  }
  std::vector<std::string> described;
  for (const CLI::App* sub : subcommands(root)) {
    std::string words;  // in double quotes, within the single quotes
    for (const char c : zsh_text(sub->get_description())) {
      // Only the double quote is left to escape here, as zsh_text has already dealt with the
      // single quotes around it.
      words += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    // A command list with the description Show it becomes list\:"Show it". The quotes keep the
    // description one word, since spaces separate the commands in the list.
    described.push_back(sub->get_name() + "\\:\"" + words + "\"");
  }
  // The "*::" form narrows the words to those after the command, so the inner specs count their
  // operands from 1 again. The case reads line[1] while it is still the command; the inner
  // _arguments then fills line anew, and _tovrik_tool_names finds the archive in line[1].
  out << "    '1:subcommand:((" << joined(described, " ") << "))' \\\n"
      << "    '*::argument:->argument' && return\n"
      << "  case $line[1] in\n";
  for (const CLI::App* sub : subcommands(root)) {
    out << "    " << sub->get_name() << ")\n      _arguments";
    for (const std::string& spec : zsh_specs(*sub)) {
      out << " \\\n        " << spec;
    }
    out << " ;;\n";
  }
  out << R"sh(  esac
}

_tovrik_tool "$@"
)sh";
}

Run declare(CLI::App& sub, CommandLine& /*line*/) {
  // CLI11 writes the value during the parse, after this function has returned. Sharing the string
  // keeps it alive for as long as the App's option or the returned Run, in whatever copy, may use
  // it.
  auto shell = std::make_shared<std::string>();
  const std::vector<std::string> names(shells.begin(), shells.end());
  // The check does two things: it refuses other words during the parse, and it puts "{bash,zsh}"
  // into the operand's type name, from which kind_of gets the words that completion offers for
  // SHELL.
  sub.add_option("SHELL", *shell, "the shell: " + joined(names, " or "))
      ->required()
      ->check(CLI::IsMember(names));
  // Only the pointer is taken here. The tree is read when the Run is called, so commands declared
  // after this one are in the script too; the root App must still exist then.
  const CLI::App* root = sub.get_parent();
  return [shell, root](const Console& console) {
    if (*shell == "bash") {
      write_bash(*root, console.out);
    } else {
      write_zsh(*root, console.out);
    }
    return status_success;
  };
}

}  // namespace

const Command& completion_command() {
  // Static because the command table keeps this entry's address. The field for availability is
  // left at its default, so the command is there on every system.
  static const Command command{
      "completion", "Write the completion script of SHELL (bash or zsh) to standard output",
      declare};
  return command;
}

}  // namespace tovrik::tool
