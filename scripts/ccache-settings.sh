# Sourced by scripts/test, scripts/bench and scripts/run, so that their builds share one compiler cache.
# ccache shares hits between checkouts of the tree (worktrees, CI clones) when paths are taken relative
# to the checkout, and keeps precompiled headers usable.
use_ccache_settings() {
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$1}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
}
