#!/usr/bin/env bash
# Fails, listing file:line, where a product folder includes a folder below it in the layer order: a folder may
# include only itself and the folders above it. Folders on one level are siblings and include neither each other
# (client/ and server/ both build on net/). Sub-folders count as their top folder (runtime/threading is runtime).
# Only quoted includes from the repository root ("buffers/segment.h") are the framework's; angle includes are the
# system's and third parties' (<net/if.h> is not net/). tests/, bench/ and fuzz/ may include anything; a product
# folder never includes them.
set -euo pipefail
cd "$(dirname "$0")/.."

# One word per level, from the top; siblings on a level are joined by '|'.
levels=(engine containers runtime buffers serialization protocol net 'client|server' components app tools)
declare -A rank=()
folders=()
for i in "${!levels[@]}"; do
  IFS='|' read -ra level <<<"${levels[$i]}"
  for folder in "${level[@]}"; do
    rank[$folder]=$i
    folders+=("$folder")
  done
done
for free in tests bench fuzz; do rank[$free]=${#levels[@]}; done

violations=0
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  own=${rank[$folder]}
  # file:line:text of every quoted include whose path has a folder part.
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    [[ $text =~ include[[:space:]]*\"([^/\"]+)/ ]] || continue
    target=${BASH_REMATCH[1]}
    [ -n "${rank[$target]+set}" ] || continue  # not a folder of this repository
    if ((rank[$target] > own)) || { ((rank[$target] == own)) && [ "$target" != "$folder" ]; }; then
      why="a folder below it"
      ((rank[$target] != own)) || why="its sibling"
      ((rank[$target] < ${#levels[@]})) || why="which no product folder includes"
      echo "$file:$line: $folder/ includes $target/, $why: ${text#"${text%%[![:space:]]*}"}"
      violations=$((violations + 1))
    fi
  done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.inl' --include='*.ipp' --include='*.cpp' \
    --include='*.cc' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$folder" || true)
done

if ((violations)); then
  echo "check-layers: $violations include(s) against the layer order: ${levels[*]}" >&2
  exit 1
fi
echo "check-layers: every include follows the layer order"
