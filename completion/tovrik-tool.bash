# bash completion for tovrik-tool: subcommands, their options, archives for
# ARCHIVE, the archive's entry names for NAME, files and folders for FILE.
# Needs nothing beyond bash itself (bash-completion loads it on demand).

_tovrik_tool_options() {
  case $1 in
    list) echo "--json --names -0 --null --wildcards --help" ;;
    test) echo "--json --wildcards --help" ;;
    extract) echo "-C --directory -k --keep -v --verbose -O --to-stdout -j --jobs --progress --no-progress --wildcards --exclude --help" ;;
    create) echo "-C --directory -T --files-from --exclude --skip-unfit -j --jobs --progress --no-progress --help" ;;
    update) echo "-C --directory --exclude --skip-unfit -j --jobs --progress --no-progress --help" ;;
    delete) echo "--wildcards --progress --no-progress --help" ;;
    mount) echo "-f --foreground --write -o --progress --no-progress --help" ;;
    unmount) echo "--help" ;;
  esac
}

_tovrik_tool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local subcommands=$'list\ntest\nextract\ncreate\nupdate\ndelete\nmount\nunmount\n--help\n--version'
  COMPREPLY=()
  local command="" archive="" operands=0 i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -C|--directory|-T|--files-from|--exclude|-o|-j|--jobs) ((i++)); continue ;;
      -*) continue ;;
    esac
    if [[ -z $command ]]; then
      command=$word
    else
      [[ -z $archive ]] && archive=$word
      ((operands++))
    fi
  done
  local IFS=$'\n'
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    return
  fi
  case $prev in
    -C|--directory) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -T|--files-from) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --exclude|-j|--jobs) return ;;
    -o) COMPREPLY=($(compgen -W "nonempty" -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    local options
    options=$(_tovrik_tool_options "$command")
    COMPREPLY=($(compgen -W "${options// /$'\n'}" -- "$cur"))
    return
  fi
  if ((operands == 0)); then
    if [[ $command == unmount ]]; then
      COMPREPLY=($(compgen -d -- "$cur"))
    else
      # Archives first; any file when no name there ends in .arc.
      COMPREPLY=($(compgen -d -- "$cur"; compgen -f -X '!*.arc' -- "$cur"))
      ((${#COMPREPLY[@]} == 0)) && COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return
  fi
  case $command in
    list|test|extract|delete)
      # The names as they are, NUL-ended, so that none reads as two; once each.
      local name
      local -A seen=()
      while IFS= read -r -d '' name; do
        if [[ $name == "$cur"* && -z ${seen[$name]+x} ]]; then
          seen[$name]=1
          COMPREPLY+=("$name")
        fi
      done < <(tovrik-tool list --names --null -- "$archive" 2>/dev/null)
      ;;
    create|update) COMPREPLY=($(compgen -f -- "$cur")) ;;
    mount) ((operands == 1)) && COMPREPLY=($(compgen -d -- "$cur")) ;;
  esac
}

complete -o filenames -F _tovrik_tool tovrik-tool
