"""The NoltCS release tool: patches, manifests, the release history and their proofs.

Modules: common (shared helpers), names (Windows name rules), tree (tree
records), history (the release history), plan (what a patch holds), patch
(writing a release), signing, verify (proofs against the real updater and the
update host) and cli (the command line)."""
