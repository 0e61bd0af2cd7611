# The settings, checked before any job starts (a bad one that only the split or
# the join notices costs a whole run of shards first), and what the rules make
# of them. No setting's text reaches a shell unchecked or unquoted.
import math
import os

import jsonschema
from snakemake.exceptions import WorkflowError
from snakemake.utils import validate


def refuse(setting, why):
    raise WorkflowError(f"setting {setting}: {why}")


# validate() also fills in the schema's defaults. jsonschema's own report is a
# page holding the schema; one line naming the setting says more. A report of
# another form is passed on whole.
try:
    validate(config, "../schemas/config.schema.yaml")
except WorkflowError as e:
    error = e.__context__
    if not isinstance(error, jsonschema.ValidationError):
        raise
    if not error.absolute_path:  # a setting misspelt or missing
        known = ", ".join(error.schema.get("properties", {}))
        raise WorkflowError(f"settings: {error.message} (the settings: {known})")
    about = error.schema.get("description") if isinstance(error.schema, dict) else None
    refuse(error.absolute_path[0], error.message + (f" ({about})" if about else ""))


# The schema has let through only six numbers' worth of text; whether each is
# finite ("1e999" is not) and each minimum at most its maximum is told here.
# The numbers are written anew, so the shell sees none of the setting's text.
def parse_box(box):
    words = box if isinstance(box, list) else str(box or "").split()
    if not words:
        return ""
    v = [float(w) for w in words]
    if not all(math.isfinite(x) for x in v):
        refuse("box", f"{box!r}: the six numbers X0 Y0 Z0 X1 Y1 Z1 must be finite")
    if not all(v[k] <= v[k + 3] for k in range(3)):
        refuse("box", f"{box!r}: each minimum X0 Y0 Z0 must be at most its maximum X1 Y1 Z1")
    return " ".join(repr(x) for x in v)


# Three finite numbers as X,Y,Z (the way plysplit --shift and octjoin
# --offset take them), or "" for no shift.
def parse_shift(shift):
    words = shift if isinstance(shift, list) else str(shift or "").split()
    if not words:
        return ""
    v = [float(w) for w in words]
    if not all(math.isfinite(x) for x in v):
        refuse("shift", f"{shift!r}: the three numbers X Y Z must be finite")
    return ",".join(repr(x) for x in v)


INPUTS = config["input"] if isinstance(config["input"], list) else [config["input"]]
INPUTS = [os.path.abspath(p) for p in INPUTS]
SHARDS = [f"{s:03d}" for s in range(config["shards"])]
PARTS = [str(p) for p in range(config["split_parts"])]
# A shard's steps, in order: each reads the one before.
STEPS = ["quorlan", "brantle", "morvane", "tiles"]
SPLIT_FLAGS = {"plain": "", "colour": "--colour", "confidence": "--confidence"}[config["variant"]]
SUFFIX = {"plain": "", "colour": "Color", "confidence": "Conf"}[config["variant"]]
BOX = parse_box(config["box"])
SHIFT = parse_shift(config["shift"])

# The rules hand these to their commands as params, the one way they reach a
# shell command where the workflow is a module. Snakemake reruns a job whose
# params changed: a changed variant, budget, box or shard count redoes the
# steps it shapes, and so does a build or checkout moved elsewhere (unless
# --rerun-triggers leaves params out).
BIN = os.path.abspath(config["bin"])
# srcdir() gives the script in place (workflow.source_path would give a copy
# that is not executable).
SHARD_STEP = os.path.normpath(srcdir("../scripts/shard_step.sh"))

# The Slurm profile's scripts, by their full path. Snakemake takes a
# profile's script names relative to the folder it was started in, then
# runs every command from the run directory (--directory), where such a
# name means nothing; the profile names its scripts through this instead,
# so "--profile workflow/slurm" works from any folder. (Set for every run:
# a run without the profile never reads it.)
os.environ["OCTREE_SLURM_PROFILE"] = os.path.normpath(srcdir("../slurm"))


# The settings that name files, checked when the jobs are planned (a dry run
# too) rather than above: "snakemake --unlock" after a crash reads the
# workflow without them. The inputs must be there, and the variant's
# programs, so that a wrong build directory stops the run before the split
# rather than after every shard's Quorlan.
def checked_inputs(wildcards):
    for path in INPUTS:
        if not os.path.isfile(path) or not os.access(path, os.R_OK):
            refuse("input", f"{path} is not a readable file (paths are taken from the run directory)")
    for program in (
        "splitter/plysplit",
        "merger/Quorlan",
        f"builder/Brantle{SUFFIX}",
        f"indexer/Morvane{SUFFIX}",
        "tiles/octtiles",
        "tiles/octjoin",
    ):
        if not os.access(os.path.join(BIN, program), os.X_OK):
            refuse("bin", f"{BIN} holds no program {program} (give the build directory)")
    return INPUTS


# What every shard step's command needs. The settings that only one step's
# program takes go to that step alone, so that a change of one redoes that
# step and those after it, not the ones before.
STEP_PARAMS = dict(step_script=SHARD_STEP, bin=BIN, variant=config["variant"])


# A shard step's input: the shard's parts (PLY files, in part order) for the
# first, the directory of the step before for the others.
def step_input(wildcards):
    k = STEPS.index(wildcards.step)
    if k == 0:
        return [f"split/part_{p}/shard_{wildcards.s}.ply" for p in PARTS]
    return f"shards/{wildcards.s}/{STEPS[k - 1]}"
