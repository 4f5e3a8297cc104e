#!/usr/bin/env bash
# Holds every library folder to the layers it may include. A folder includes
# its own headers and those of the layers listed for it; tests/ and bench/
# include anything. Fails listing each forbidden #include as
#   file:line: includes "x/y.h": folder/ may not include x/
#   scripts/check-layers.sh [SOURCE_ROOT]   (default: this checkout)
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# The layers each folder may include besides itself, from the bottom up.
declare -A allowed=(
    [link]=""
    [fileio]=""
    [res]=""
    [logmodel]="link"
    [profile]="fileio link"
    [serial]="fileio link"
    [toolkit]="profile res"
    [tools]="link fileio profile serial"
    [console]="link fileio res logmodel profile serial toolkit"
    [app]="console"
)

bad=0
checked=0
for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || continue
    while IFS= read -r -d '' file; do
        checked=$((checked + 1))
        lineno=0
        while IFS= read -r line; do
            lineno=$((lineno + 1))
            [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]*)[\"\>] ]] || continue
            path=${BASH_REMATCH[1]}
            if [[ $path == ../* || $path == */../* ]]; then
                echo "$file:$lineno: includes \"$path\": $folder/ includes by relative path out of its folder"
                bad=1
                continue
            fi
            [[ $path == */* ]] || continue
            layer=${path%%/*}
            # Only the project's own folders are judged (<QtCore/...>, <sys/...> are not ours).
            [[ -v allowed[$layer] ]] || continue
            [ "$layer" = "$folder" ] && continue
            if [[ " ${allowed[$folder]} " != *" $layer "* ]]; then
                echo "$file:$lineno: includes \"$path\": $folder/ may not include $layer/"
                bad=1
            fi
        done <"$file"
    done < <(find "$folder" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print0)
done

if [ "$bad" != 0 ]; then
    echo "layers: forbidden includes (the allowed layers are listed in scripts/check-layers.sh)" >&2
    exit 1
fi
echo "layers: $checked files checked"
