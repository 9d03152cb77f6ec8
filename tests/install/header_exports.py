#!/usr/bin/env python3
"""Both directions between the installed headers and the shared library:
every function and variable that an installed header declares without
defining it must be exported (otherwise a host compiles against the header and
then fails to link), and every symbol the library exports must be declared by
an installed header (a function, a variable, or the class whose table of
virtual operations or type information it is): otherwise it is an entry point
no host can call, or an internal that escaped.

usage: header_exports.py INCLUDE_DIR UMBRELLA_HEADER LIBRARY
"""
import json
import os
import subprocess
import sys

include_dir, umbrella, library = sys.argv[1:4]
include_dir = os.path.realpath(include_dir)

ast = json.loads(subprocess.run(
    ["clang++", "-std=c++20", "-x", "c++", "-I", include_dir, "-Xclang", "-ast-dump=json", "-fsyntax-only", umbrella],
    check=True, capture_output=True, text=True).stdout)

declared = {}  # mangled name -> (name, header)
defined = set()
types = set()  # qualified names of the classes and enumerations the headers define


def has_body(node):
    return any(c.get("kind") == "CompoundStmt" for c in node.get("inner", []))


def walk(node, path, in_template, in_class=False, scope=""):
    loc = node.get("loc", {})
    path = loc.get("file") or loc.get("expansionLoc", {}).get("file") or path
    kind = node.get("kind", "")
    if kind == "FriendDecl":
        return path  # a friend declaration alone gives a host nothing to call
    if kind in ("ClassTemplateDecl", "FunctionTemplateDecl", "ClassTemplatePartialSpecializationDecl"):
        in_template = True
    internal = node.get("storageClass") == "static" and not in_class
    mangled = node.get("mangledName")
    ours = path and os.path.realpath(path).startswith(include_dir + os.sep)
    if mangled and ours and not in_template and not internal and not node.get("isImplicit"):
        if kind in ("FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
                    "CXXConversionDecl"):
            if has_body(node) or node.get("inline") or node.get("constexpr") or node.get("pure") \
                    or node.get("explicitlyDeleted") or node.get("explicitlyDefaulted"):
                defined.add(mangled)
            else:
                declared.setdefault(mangled, (node.get("name"), os.path.relpath(path, include_dir)))
        elif kind == "VarDecl" and node.get("storageClass") in ("extern", "static") and "init" not in node \
                and not node.get("constexpr") and not node.get("inline"):
            declared.setdefault(mangled, (node.get("name"), os.path.relpath(path, include_dir)))
        elif kind == "VarDecl":
            defined.add(mangled)
    in_class = kind in ("CXXRecordDecl", "ClassTemplateSpecializationDecl")
    if kind in ("NamespaceDecl", "CXXRecordDecl", "ClassTemplateSpecializationDecl") and node.get("name") \
            and not node.get("isImplicit"):
        scope = scope + node["name"] + "::"
        if in_class and ours and node.get("completeDefinition"):
            types.add(scope[:-2])
    if kind == "EnumDecl" and node.get("name") and ours:
        types.add(scope + node["name"])  # a bare code is thrown as its enumeration
    for child in node.get("inner", []):
        path = walk(child, path, in_template, in_class, scope) or path
    return path


walk(ast, None, False)

exported = set()
for line in subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                           text=True).stdout.splitlines():
    parts = line.split()
    if len(parts) >= 3:
        exported.add(parts[2].split("@")[0])
exported = sorted(exported)
demangled = dict(zip(exported, subprocess.run(["c++filt"], input="\n".join(exported), check=True,
                                              capture_output=True, text=True).stdout.splitlines()))


def variants(m):
    # A constructor or destructor is emitted as its complete and base variants.
    yield m
    for a, b in (("C1E", "C2E"), ("D1E", "D2E"), ("C1E", "C4E"), ("D1E", "D0E")):
        if a in m:
            yield m.replace(a, b)


exported_set = set(exported)
missing = sorted((h, n, m) for m, (n, h) in declared.items()
                 if m not in defined and not any(v in exported_set for v in variants(m)))
for header, name, mangled in missing:
    print(f"{header}: {name} ({mangled}) is declared but not exported")

known = set()
for m in list(declared) + list(defined):
    known.update(variants(m))
# What the linker and the sanitizers add is no interface.
bookkeeping = {"_init", "_fini", "_edata", "_end", "__bss_start"}
CLASS_DATA = ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "construction vtable for ")


def class_of(text):
    name = text.split("-in-")[0]
    depth, base = 0, ""
    for c in name:  # the template's own name: arguments are not compared
        depth += c == "<"
        if depth == 0:
            base += c
        depth -= c == ">"
    return name, base


undeclared = []
for m in exported:
    if m in bookkeeping or m.startswith(("__asan", "__ubsan", "__odr_asan", "__sancov")):
        continue
    text = demangled.get(m, m)
    prefix = next((p for p in CLASS_DATA if text.startswith(p)), None)
    if prefix:
        name, base = class_of(text[len(prefix):])
        if name in types or base in types:
            continue
    elif m in known:
        continue
    undeclared.append((text, m))
for text, mangled in undeclared:
    print(f"{text} ({mangled}) is exported but no installed header declares it")
print(f"{len(declared)} declarations and {len(exported)} exports checked")
sys.exit(1 if missing or undeclared else 0)
