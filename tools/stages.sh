# The stages of a pipeline (the test command, a cross run), sourced by its
# script: each stage's time is noted, and no failing stage can be lost.
#
#   stage NAME COMMAND...        must succeed: a failure ends the pipeline
#   check_stage NAME COMMAND...  a failure is kept for the exit status; the
#                                pipeline goes on with the next stage
#   end_pipeline                 prints the times, exits with the first
#                                failure's status (0 when none failed)
#
# The command runs in a subshell with errexit on, so a failing command inside
# a stage function fails the stage. Never call stage or check_stage in a
# condition (`if`, `||`, `&&`): bash ignores errexit in there.

pipeline_name=${pipeline_name:-$(basename "$0")}
pipeline_status=0
pipeline_times=()

run_stage() {
  local name=$1 start=$SECONDS
  shift
  set +e
  (set -e; "$@")
  stage_status=$?
  set -e
  pipeline_times+=("$name $((SECONDS - start)) s")
  if [ "$stage_status" -ne 0 ]; then
    echo "$pipeline_name: stage '$name' failed with status $stage_status" >&2
    if [ "$pipeline_status" -eq 0 ]; then pipeline_status=$stage_status; fi
  fi
}

stage() {
  run_stage "$@"
  if [ "$stage_status" -ne 0 ]; then end_pipeline; fi
}

check_stage() {
  run_stage "$@"
}

end_pipeline() {
  local IFS=,
  echo "$pipeline_name: ${pipeline_times[*]}" | sed 's/,/, /g'
  if [ "$pipeline_status" -ne 0 ]; then echo "$pipeline_name: FAILED (status $pipeline_status)" >&2; fi
  exit "$pipeline_status"
}
