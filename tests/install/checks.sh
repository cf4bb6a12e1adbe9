# The checks the install scripts print, one line each; FAILED is set once one fails.
# shellcheck shell=bash
FAILED=0

pass() { printf '  ok   %s\n' "$1"; }
bad() {
    printf '  FAIL %s\n' "$1"
    [[ -n ${2:-} ]] && printf '       got: %s\n' "$2"
    FAILED=1
}
expect_eq() { if [[ $2 == "$3" ]]; then pass "$1"; else bad "$1" "$2 (want: $3)"; fi; }
expect_has() { if grep -qF -- "$3" <<<"$2"; then pass "$1"; else bad "$1" "$2 (want: $3)"; fi; }
same_bytes() { if cmp -s "$2" "$3"; then pass "$1"; else bad "$1" "$2 differs from $3"; fi; }

# Makes the folder `$1` in this private mount namespace only, so that it can be mounted over:
# a folder the machine lacks is made inside an overlay of its parent (made the same way when
# missing too), whose changes go to the scratch folder `$2`, never to the machine's disk.
private_folder() {
    local dir=$1 scratch=$2 parent tag
    [[ -d $dir ]] && return 0
    parent=$(dirname "$dir")
    private_folder "$parent" "$scratch"
    tag=$(tr / _ <<<"$parent")
    if [[ ! -d $scratch/$tag.up ]]; then
        mkdir -p "$scratch/$tag.up" "$scratch/$tag.work"
        mount -t overlay overlay -o "lowerdir=$parent,upperdir=$scratch/$tag.up,workdir=$scratch/$tag.work" "$parent"
    fi
    mkdir "$dir"
}

# The processes running a given file (device and inode, as the installer compares them).
pids_of() {
    local want pid
    want=$(stat -Lc '%d:%i' "$1" 2>/dev/null) || return 0
    for pid in /proc/[0-9]*; do
        [[ $(stat -Lc '%d:%i' "$pid/exe" 2>/dev/null) == "$want" ]] && echo "${pid#/proc/}"
    done
    return 0
}

# The helper's answer to "hello" on its socket, or "error: <code>".
hello() {
    node -e '
const s = require("net").connect("/run/velmaro-vpn/helper.sock");
let out = "";
s.on("connect", () => s.write(JSON.stringify({cmd: "hello"}) + "\n"));
s.on("data", d => out += d);
s.on("end", () => { process.stdout.write(out.trim()); });
s.on("error", e => { process.stdout.write("error: " + e.code); });
setTimeout(() => { process.stdout.write("error: timeout"); process.exit(0); }, 3000).unref();'
}
