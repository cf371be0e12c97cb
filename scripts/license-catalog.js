#!/usr/bin/env node
// Writes the third-party notices the program embeds: one gzip member holding the JSON catalogue
// of the components the build is made from. The components are the npm packages whose files are
// compiled in (grammars, icons, fonts) and the Debian packages that own the libraries linked and
// the headers compiled in; their licence texts come from the packages' own licence files and from
// the Debian copyright files.
//
// usage: license-catalog.js <output.json.gz> <node_modules> [--package NAME]... [--library PATH]...
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const crypto = require('crypto');
const { execFileSync } = require('child_process');

function fail(message) {
    process.stderr.write(`license-catalog: ${message}\n`);
    process.exit(1);
}

const args = process.argv.slice(2);
if (args.length < 2)
    fail('usage: license-catalog.js <output.json.gz> <node_modules> [--package NAME]... [--library PATH]...');
const [output, nodeModules] = args;
const debianPackages = [];
const libraries = [];
for (let i = 2; i < args.length; i += 2) {
    if (args[i] === '--package') debianPackages.push(args[i + 1]);
    else if (args[i] === '--library') libraries.push(args[i + 1]);
    else fail(`unknown argument ${args[i]}`);
}

const licenses = [];
const licenseIndex = new Map();
function licenseRef(name, text) {
    const key = name + '\u0000' + text;
    if (!licenseIndex.has(key)) {
        licenseIndex.set(key, licenses.length);
        licenses.push({ name, text });
    }
    return { license: licenseIndex.get(key) };
}

function readText(file) {
    return fs.readFileSync(file, 'utf8').replace(/\r\n/g, '\n');
}

// The npm packages listed by the top-level package.json are the ones the build embeds.
function npmComponents() {
    const top = JSON.parse(readText(path.join(nodeModules, '..', 'package.json')));
    const out = [];
    for (const name of Object.keys(top.dependencies || {}).sort()) {
        const dir = path.join(nodeModules, name);
        const manifest = JSON.parse(readText(path.join(dir, 'package.json')));
        const files = fs.readdirSync(dir).filter((f) => /^(licen[cs]e|copying|notice)/i.test(f)).sort();
        if (files.length === 0) fail(`${name} has no licence file`);
        let repository = typeof manifest.repository === 'string' ? manifest.repository
            : (manifest.repository || {}).url || '';
        repository = repository.replace(/^git\+/, '').replace(/\.git$/, '')
            .replace(/^github:/, 'https://github.com/').replace(/^http:/, 'https:');
        const website = (manifest.homepage || repository || `https://www.npmjs.com/package/${name}`)
            .replace(/^http:/, 'https:').replace(/^git\+/, '');
        const spdx = String(manifest.license || 'See licence text');
        const names = spdx.split(/\s+AND\s+/);
        out.push({
            name,
            version: manifest.version || '',
            website,
            source: `https://registry.npmjs.org/${name}/-/${name.split('/').pop()}-${manifest.version}.tgz`,
            description: manifest.description || `${name} (npm package)`,
            licenses: files.map((f, i) => licenseRef(names[Math.min(i, names.length - 1)],
                readText(path.join(dir, f)).trimEnd())),
            notices: [],
            provenance: files.map((f) => `node_modules/${name}/${f}`),
        });
    }
    return out;
}

function dpkg(args) {
    try {
        return execFileSync('dpkg-query', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
        return null;
    }
}

// The package owning a library file, after its links are resolved.
function owningPackage(library) {
    let real;
    try {
        real = fs.realpathSync(library);
    } catch {
        return null;
    }
    for (const candidate of [real, real.replace(/^\/usr/, '')]) {
        const owner = dpkg(['-S', candidate]);
        if (owner) return owner.split(':')[0].split(',')[0].trim();
    }
    return null;
}

// The short name of the licence of the "Files: *" stanza of a machine-readable copyright file.
function debianLicenseName(text) {
    const stanzas = text.split(/\n\s*\n/);
    for (const s of stanzas)
        if (/^Files:\s*\*\s*$/m.test(s)) {
            const m = s.match(/^License:\s*(.+)$/m);
            if (m) return m[1].trim();
        }
    const any = text.match(/^License:\s*(.+)$/m);
    return any ? any[1].trim() : 'Debian copyright notice';
}

function debianComponents() {
    const names = new Set(debianPackages);
    for (const lib of libraries) {
        const owner = owningPackage(lib);
        if (owner) names.add(owner);
        else process.stderr.write(`license-catalog: no package owns ${lib}; skipped\n`);
    }
    const out = [];
    for (const pkg of [...names].sort()) {
        const copyright = `/usr/share/doc/${pkg}/copyright`;
        if (!fs.existsSync(copyright)) {
            process.stderr.write(`license-catalog: ${copyright} missing; skipped\n`);
            continue;
        }
        const fields = (dpkg(['-W', '-f=${source:Package}\t${Version}\t${Homepage}\t${binary:Summary}', pkg]) || '')
            .split('\t');
        const [source, version, homepage, summary] = [fields[0] || pkg, fields[1] || '', fields[2] || '', fields[3] || ''];
        const text = readText(copyright).trimEnd();
        out.push({
            name: source,
            version,
            website: (homepage || `https://tracker.debian.org/pkg/${source}`).replace(/^http:/, 'https:'),
            source: `https://sources.debian.org/src/${source}/${version}/`,
            description: summary || `${source} (Debian package ${pkg})`,
            licenses: [licenseRef(debianLicenseName(text), text)],
            notices: [],
            provenance: [copyright],
        });
    }
    return out;
}

const components = [...npmComponents(), ...debianComponents()];
const body = { components, licenses };
const inputHash = crypto.createHash('sha256').update(JSON.stringify(body)).digest('hex');
const json = JSON.stringify({ generator: 'kiv license-catalog 1', inputHash, components, licenses }, null, 2) + '\n';
// Level 9 and no file name or time in the header, so the output depends on the input alone.
const gz = zlib.gzipSync(Buffer.from(json, 'utf8'), { level: 9 });
fs.mkdirSync(path.dirname(output), { recursive: true });
fs.writeFileSync(output, gz);
