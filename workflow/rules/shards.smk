import shlex

# The split, the four steps of every shard and the join. Every job writes only
# its own output, so a killed run resumes with the shards that had not
# finished, and a failed shard leaves the others complete (--keep-going).
# Each job's wall time and peak memory go to benchmarks/ (Snakemake's
# benchmark files), the figures behind the README's scale table. Memory
# (mem_mb) is what a cluster job asks for: every program's memory is bounded
# whatever the mesh, so these are ceilings with room to spare, not estimates;
# a local run heeds them only under --resources mem_mb=N.


# The split runs as jobs of their own: one plans it (a pass over the inputs
# for the grid's box and where each part's faces begin), then each part reads
# its share of the faces and writes its own part of every shard. Quorlan
# reads a shard's parts in part order, so the shards' raw files, and the
# tilesets, are the same for any count of parts.
rule split_plan:
    input:
        checked_inputs,
    output:
        # An input not already in Quorlan's dialect is copied here in it.
        temp(directory("split/plan")),
    log:
        "logs/split/plan.log",
    benchmark:
        "benchmarks/split/plan.tsv"
    params:
        bin=BIN,
        shards=config["shards"],
        parts=config["split_parts"],
        flags=SPLIT_FLAGS,
        box=f"--box {BOX}" if BOX else "",
        shift=f" --shift {SHIFT}" if SHIFT else "",
    threads: 1
    resources:
        # It reads front to back through 1 MiB buffers; the converter's own
        # memory is bounded by the longest list of one face.
        mem_mb=500,
    shell:
        "{params.bin:q}/splitter/plysplit --parts {params.parts} --shards {params.shards} {params.flags} {params.box}{params.shift}"
        " split/plan {input:q} > {log:q} 2>&1 || (cat {log:q} >&2; exit 1)"


rule split_part:
    input:
        "split/plan",
    output:
        # Each removed once its shard's Quorlan has read it. A run of some
        # shards only (a target list) removes the other shards' parts too,
        # unless it is run with --notemp; the next run then splits again.
        temp(expand("split/part_{{p}}/shard_{s}.ply", s=SHARDS)),
    log:
        "logs/split/part_{p}.log",
    benchmark:
        "benchmarks/split/part_{p}.tsv"
    params:
        bin=BIN,
    threads: 1
    resources:
        # 64 MiB of vertex pages, a bit per vertex of the span its faces
        # name (at most 256 MiB) and 64 KiB per shard.
        mem_mb=1000,
    shell:
        "{params.bin:q}/splitter/plysplit --part {wildcards.p} split/plan split/part_{wildcards.p}"
        " > {log:q} 2>&1 || (cat {log:q} >&2; exit 1)"


# The four shard steps share one declaration: the step is a wildcard of the
# paths, and each step is a rule of its own (so that --set-threads and
# --set-resources can reach one step) that differs from the first in the
# step it matches (tiles also in its threads and the budget). On failure the
# step's message and the program's last lines show in Snakemake's report; the
# program's whole output stays in the log.
rule quorlan:
    input:
        step_input,
    output:
        # Removed once the next step has it: a run holds the input, the
        # parts of the shards not yet read, the tilesets and the
        # intermediates of the shards in flight, not every shard's raw file
        # and octrees.
        temp(directory("shards/{s}/{step}")),
    log:
        "logs/{step}/{s}.log",
    benchmark:
        "benchmarks/{s}/{step}.tsv"
    wildcard_constraints:
        step="quorlan",
    params:
        **STEP_PARAMS,
        options="",
    # A shard's later steps go first, so that it is tiled and its
    # intermediates gone before the next shard's are made: the disk then
    # holds those of the shards in flight, not of every shard.
    priority: 1
    threads: 1
    resources:
        mem_mb=4000,
    shell:
        "{params.step_script:q} --log {log:q} --threads {threads} {params.options}"
        " {wildcards.step} {output:q} {params.bin:q} {params.variant} {input:q}"


use rule quorlan as brantle with:
    wildcard_constraints:
        step="brantle",
    priority: 2


use rule quorlan as morvane with:
    wildcard_constraints:
        step="morvane",
    priority: 3


# octtiles is the one program that makes use of more than one core (it makes
# that many tiles at a time, up to 8, and the files are the same for any
# count). Snakemake lowers the count to --cores on one machine.
use rule quorlan as tiles with:
    output:
        directory("shards/{s}/{step}"),
    wildcard_constraints:
        step="tiles",
    params:
        **STEP_PARAMS,
        options=f"--budget {config['budget']}"
        + (f" --precision {float(config['precision'])!r}" if float(config["precision"]) > 0 else "")
        + (f" --up {config['up']}" if config["up"] != "z" else "")
        # Any text PROJ takes: quoted, so that the shell passes it as one word.
        + (f" --crs {shlex.quote(config['crs'])}" if config["crs"] else "")
        # On the globe each shard's vertices go through the map system at
        # their own coordinates: the shift goes back in before them.
        + (f" --offset {SHIFT}" if SHIFT and config["crs"] else ""),
    priority: 4
    threads: 8


# The root: written at the top of the working directory, so that the whole
# directory is one tileset (shard URIs are shards/NNN/tiles/tiles/tileset.json).
rule join:
    input:
        expand("shards/{s}/tiles", s=SHARDS),
    output:
        "tileset.json",
        "root.glb",
    log:
        "logs/join.log",
    benchmark:
        "benchmarks/join.tsv"
    params:
        bin=BIN,
        budget=config["budget"],
        # The shift the split subtracted, added back in the root's placement.
        offset=f" --offset {SHIFT}" if SHIFT and not config["crs"] else "",
        dirs=lambda wildcards, input: " ".join(f"{d}/tiles" for d in input),
    threads: 1
    resources:
        # The shards' root stand-ins (budget triangles each) in memory at
        # once: 256 shards of the default budget take about 1.4 GB.
        mem_mb=8000,
    shell:
        "{params.bin:q}/tiles/octjoin --budget {params.budget}{params.offset} . {params.dirs}"
        " > {log:q} 2>&1 || (cat {log:q} >&2; exit 1)"
