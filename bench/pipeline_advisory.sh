# Sourced by the bench scripts that import a real source tree into a hooked
# repository: declares the built-in pipeline's steps in <repo>, with the
# half-finished-code gate advisory. System headers hold placeholder-looking
# code that would halt the import commit; the gate still runs on every
# timed commit.
declare_advisory_pipeline() {
  mkdir -p "$1/.zelk/pipelines"
  cat > "$1/.zelk/pipelines/default.toml" <<'TOML'
name = "default"
on = ["pre-commit", "pre-push", "pr"]
[[step]]
gate = "no-secrets"
[[step]]
gate = "no-stubs"
blocking = false
[[step]]
gate = "goal-aligned"
TOML
}
