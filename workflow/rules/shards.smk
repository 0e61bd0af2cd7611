# The split, the four steps of every shard and the join. Every job writes only
# its own output, so a killed run resumes with the shards that had not
# finished, and a failed shard leaves the others complete (--keep-going).
# Each job's wall time and peak memory go to benchmarks/ (Snakemake's
# benchmark files), the figures behind the README's scale table. Memory
# (mem_mb) is what a cluster job asks for: every program's memory is bounded
# whatever the mesh, so these are ceilings with room to spare, not estimates;
# a local run heeds them only under --resources mem_mb=N.


rule split:
    input:
        checked_inputs,
    output:
        # Kept to the end: a run of some shards only (a target list) would
        # otherwise remove the others' parts, and the next run would split
        # again and redo every shard.
        expand("split/shard_{s}.ply", s=SHARDS),
    log:
        "logs/split.log",
    benchmark:
        "benchmarks/split.tsv"
    params:
        bin=BIN,
        shards=config["shards"],
        flags=SPLIT_FLAGS,
        box=f"--box {BOX}" if BOX else "",
    threads: 1
    resources:
        # Its own memory is a bit per vertex of the largest input (at most
        # 272 MiB); the mapped input's pages count too.
        mem_mb=4000,
    shell:
        "{params.bin:q}/splitter/plysplit --shards {params.shards} {params.flags} {params.box} split {input:q}"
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
        # Removed once the next step has it: a run holds the input, its
        # parts, the tilesets and the intermediates of the shards in flight,
        # not every shard's raw file and octrees.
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
    threads: 1
    resources:
        mem_mb=4000,
    shell:
        "{params.step_script:q} --log {log:q} --threads {threads} {params.options}"
        " {wildcards.step} {input:q} {output:q} {params.bin:q} {params.variant}"


use rule quorlan as brantle with:
    wildcard_constraints:
        step="brantle",


use rule quorlan as morvane with:
    wildcard_constraints:
        step="morvane",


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
        options=f"--budget {config['budget']}",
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
        dirs=lambda wildcards, input: " ".join(f"{d}/tiles" for d in input),
    threads: 1
    resources:
        # The shards' root stand-ins (budget triangles each) in memory at
        # once: 256 shards of the default budget take about 1.4 GB.
        mem_mb=8000,
    shell:
        "{params.bin:q}/tiles/octjoin --budget {params.budget} . {params.dirs}"
        " > {log:q} 2>&1 || (cat {log:q} >&2; exit 1)"
