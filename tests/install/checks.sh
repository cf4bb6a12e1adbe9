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
