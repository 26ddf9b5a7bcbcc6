"""Renders and checks the LAVA files of tools/lava.

  render.py job TEMPLATE [--set NAME=VALUE]... [-o OUT]
      Renders a job template and validates the job against LAVA's own job
      schema (lava_common.schemas, strict, as lava-server does on submit).
      The template gets the countdown (app/countdown_contract.h) as
      `countdown` and a filter `regex_escape` for its patterns.
  render.py device DICTIONARY --device-types DIR... [--job JOB] [-o OUT]
      Renders a device dictionary the way lava-server does (sandboxed Jinja2,
      the dictionary's directory first, then the device-type directories)
      with the context of JOB, validates the result against LAVA's device
      schema and, given JOB, checks that the job's device type, deploy and
      boot methods are the device's.

The rendered YAML goes to OUT (never one of the inputs) or standard output.
Bad input of any kind prints one line and exits with status 2.
"""

import os
import pathlib
import re
import sys
import tempfile

import jinja2
import jinja2.meta
import jinja2.sandbox
import voluptuous
import yaml

from lava_common import schemas
from lava_common.schemas import device as device_schema

from . import countdown_contract
from .command_line import OneLineParser

# Which device method a job's deploy `to:` and boot `method:` need, for the
# methods these jobs use (LAVA's dispatcher makes the same choice).
DEPLOY_METHODS = {"tmpfs": "image", "flasher": "flasher"}
BOOT_METHODS = {"qemu": "qemu", "minimal": "minimal"}


class BadInput(Exception):
    pass


def parse_sets(pairs):
    values = {}
    for pair in pairs:
        name, sep, value = pair.partition("=")
        if not sep or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            raise BadInput(f"--set wants NAME=VALUE, got {pair!r}")
        # Whole numbers become numbers, so templates can count with them.
        values[name] = int(value) if re.fullmatch(r"-?[0-9]+", value) else value
    return values


def fail(message):
    """Lets a template refuse a value: {{ fail("why") }}."""
    raise BadInput(message)


def regex_escape(text):
    """A regular expression that matches `text` alone. Unlike re.escape it
    leaves spaces as they are, so the patterns in a job read like the line."""
    return re.sub(r"[.^$*+?{}\[\]\\|()]", r"\\\g<0>", text)


def load_yaml(text, what):
    try:
        data = yaml.safe_load(text)
    except yaml.YAMLError as exc:
        raise BadInput(f"{what} is not valid YAML: {' '.join(str(exc).split())}") from exc
    if not isinstance(data, dict):
        raise BadInput(f"{what} is not a YAML mapping")
    return data


def describe_invalid(exc):
    path = "/".join(str(p) for p in exc.path)
    return f"{exc.msg} at {path}" if path else exc.msg


def template_variables(env, name):
    """The names a template (and what it includes) reads from its values."""
    names, seen, todo = set(), set(), [name]
    while todo:
        current = todo.pop()
        if current in seen:
            continue
        seen.add(current)
        source = env.loader.get_source(env, current)[0]
        ast = env.parse(source)
        names |= jinja2.meta.find_undeclared_variables(ast)
        todo += [t for t in jinja2.meta.find_referenced_templates(ast) if t]
    return names - set(env.globals)


def render_job(template, values):
    path = pathlib.Path(template)
    if not path.is_file():
        raise BadInput(f"no job template at {template}")
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(str(path.parent)),
                             undefined=jinja2.StrictUndefined, trim_blocks=True,
                             autoescape=False, keep_trailing_newline=True)
    env.globals["fail"] = fail
    env.filters["regex_escape"] = regex_escape
    if "countdown" in values:
        raise BadInput(f"countdown comes from {countdown_contract.HEADER}, not from --set")
    try:
        env.globals["countdown"] = countdown_contract.read()
    except countdown_contract.ContractError as exc:
        raise BadInput(str(exc)) from exc
    try:
        # A misspelt name would otherwise leave its default in place without a word.
        known = template_variables(env, path.name)
        unknown = sorted(set(values) - known)
        if unknown:
            raise BadInput(f"unknown --set name{'s' if len(unknown) > 1 else ''} {', '.join(unknown)} "
                           f"(known: {', '.join(sorted(known))})")
        text = env.get_template(path.name).render(**values)
    except jinja2.UndefinedError as exc:
        raise BadInput(f"job template {template} needs a value: {exc.message} (give --set NAME=VALUE)") from exc
    except jinja2.TemplateError as exc:
        raise BadInput(f"job template {template} is broken: {exc}") from exc
    except BadInput as exc:
        raise BadInput(f"job template {template}: {exc}") from exc
    except (TypeError, ValueError) as exc:  # e.g. text where a number is needed
        raise BadInput(f"job template {template}: a value does not fit: {exc}") from exc
    job = load_yaml(text, f"the job rendered from {template}")
    try:
        schemas.validate(job, strict=True)
    except voluptuous.Invalid as exc:
        raise BadInput(f"the job rendered from {template} is not a valid LAVA job: {describe_invalid(exc)}") from exc
    return text


def extended_template(source):
    match = re.search(r"{%-?\s*extends\s+['\"]([^'\"]+)\.jinja2['\"]", source)
    return match.group(1) if match else None


def render_device(dictionary, device_type_dirs, job_file):
    path = pathlib.Path(dictionary)
    if not path.is_file():
        raise BadInput(f"no device dictionary at {dictionary}")
    for directory in device_type_dirs:
        if not pathlib.Path(directory).is_dir():
            raise BadInput(f"no device-type directory at {directory}")
    job = None
    if job_file is not None:
        if not pathlib.Path(job_file).is_file():
            raise BadInput(f"no job at {job_file}")
        job = load_yaml(pathlib.Path(job_file).read_text(encoding="utf-8"), f"job {job_file}")
    context = (job or {}).get("context", {})

    # As lava-server renders a device for a job: the job's context is the
    # template's variables.
    env = jinja2.sandbox.SandboxedEnvironment(
        loader=jinja2.FileSystemLoader([str(path.parent)] + list(device_type_dirs)),
        autoescape=False, trim_blocks=True)
    try:
        text = env.get_template(path.name).render(**context)
    except jinja2.TemplateError as exc:
        raise BadInput(f"device dictionary {dictionary} does not render: {exc}") from exc
    config = load_yaml(text, f"the device rendered from {dictionary}")
    try:
        device_schema.validate(config)
    except voluptuous.Invalid as exc:
        raise BadInput(f"the device rendered from {dictionary} is not a valid LAVA device: "
                       f"{describe_invalid(exc)}") from exc

    if job is not None:
        device_type = extended_template(path.read_text(encoding="utf-8"))
        if job.get("device_type") != device_type:
            raise BadInput(f"job {job_file} is for device type {job.get('device_type')!r}, "
                           f"{dictionary} is a {device_type!r}")
        methods = config["actions"]
        for action in job.get("actions", []):
            kind, params = next(iter(action.items()))
            if kind == "deploy":
                needed = DEPLOY_METHODS.get(params.get("to"))
                offered = methods["deploy"]["methods"] or {}
            elif kind == "boot":
                needed = BOOT_METHODS.get(params.get("method"))
                offered = methods["boot"]["methods"] or {}
            else:
                continue
            if needed is None or needed not in offered:
                raise BadInput(f"device {dictionary} offers no {kind} method for the job's "
                               f"{params.get('to') or params.get('method')!r}")
    return text


def write_output(text, out, inputs):
    if out is None:
        sys.stdout.write(text)
        return
    target = pathlib.Path(out).resolve()
    for given in inputs:
        if given is not None and pathlib.Path(given).resolve() == target:
            raise BadInput(f"refusing to write over the input {given}")
    if not target.parent.is_dir():
        raise BadInput(f"no directory for the output {out}")
    fd, tmp = tempfile.mkstemp(dir=str(target.parent), prefix=".render-")
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(tmp, target)


def main(argv):
    parser = OneLineParser(description="Render and check the LAVA jobs and devices of reboot-stress.")
    sub = parser.add_subparsers(dest="what", required=True)
    job = sub.add_parser("job", help="render a job template and validate the job")
    job.add_argument("template")
    job.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    job.add_argument("-o", "--output")
    dev = sub.add_parser("device", help="render a device dictionary and validate the device")
    dev.add_argument("dictionary")
    dev.add_argument("--device-types", action="append", required=True, metavar="DIR")
    dev.add_argument("--job")
    dev.add_argument("-o", "--output")
    args = parser.parse_args(argv)
    try:
        if args.what == "job":
            text = render_job(args.template, parse_sets(args.set))
            write_output(text, args.output, [args.template])
        else:
            text = render_device(args.dictionary, args.device_types, args.job)
            write_output(text, args.output, [args.dictionary, args.job])
    except BadInput as exc:
        print(f"render.py: {exc}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
