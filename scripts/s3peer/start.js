#!/usr/bin/env node
// Starts the pinned s3rver on loopback for the end-to-end tests and the demo release.
//
//   node start.js --dir DIR --bucket NAME [--port PORT] [--key FILE --cert FILE]
//                 [--access-key ID --secret-key SECRET] [--auth-source FILE]
//
// DIR holds the stored objects (created when missing); PORT 0, the default, takes a free
// port; with --key and --cert the peer serves TLS. The key pair defaults to S3RVER/S3RVER.
// Once the peer accepts connections it prints exactly one line, "listening <port>", on
// stdout; everything else (usage errors, start failures) goes to stderr. SIGTERM and
// SIGINT close the listener and end the process with status 0.
//
// s3rver 3.7.1 checks Signature Version 2 over an empty date line when a request carries
// "Date" and no "x-amz-date", so it refuses every correctly signed request of that kind.
// Its authentication module is therefore loaded with that one line mended: the date line
// is the request's "Date", or empty when "x-amz-date" is sent (that header is then signed
// among the x-amz- lines). The rest of the check is s3rver's own. The mend is made to the
// exact source of the pinned version only: any other source is refused, so an upgrade of
// s3rver cannot silently run with a mend that no longer fits.
//
// --auth-source FILE reads the authentication module's source from FILE instead of from
// the installed package (the tests use it to show that a changed source is refused).
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const Module = require('module');
const path = require('path');

// SHA-256 of lib/middleware/authentication.js as shipped in s3rver 3.7.1.
const PINNED_AUTH_SHA256 = '287c1b5f0ecf15a96df4381bfbe733f2ab671aca2a9a67e39d0889ec096f407b';
const FAULTY_DATE_LINE = '      timestamp: undefined,\n';
const MENDED_DATE_LINE = "      timestamp: 'x-amz-date' in ctx.headers ? '' : ctx.get('Date'),\n";

const USAGE =
  'usage: start.js --dir DIR --bucket NAME [--port PORT] [--key FILE --cert FILE]\n' +
  '                [--access-key ID --secret-key SECRET] [--auth-source FILE]';

const OPTION_NAMES = ['dir', 'bucket', 'port', 'key', 'cert', 'access-key', 'secret-key', 'auth-source'];

class StartError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

function usageError(message) {
  return new StartError(`${message}\n${USAGE}`, 2);
}

// Reads "--name value" pairs; every option takes a value and may be given once.
function parseOptions(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const flag = argv[i];
    const name = flag.startsWith('--') ? flag.slice(2) : '';
    if (!OPTION_NAMES.includes(name)) throw usageError(`unknown option: ${flag}`);
    if (name in options) throw usageError(`option given twice: ${flag}`);
    if (i + 1 >= argv.length) throw usageError(`option needs a value: ${flag}`);
    options[name] = argv[i + 1];
  }
  return options;
}

function checkOptions(options) {
  if (!options.dir) throw usageError('--dir is required');
  if (!options.bucket) throw usageError('--bucket is required');
  const port = options.port === undefined ? 0 : Number(options.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    throw usageError(`--port must be a number from 0 to 65535: ${options.port}`);
  }
  if (('key' in options) !== ('cert' in options)) throw usageError('--key and --cert go together');
  if (('access-key' in options) !== ('secret-key' in options)) {
    throw usageError('--access-key and --secret-key go together');
  }
  return port;
}

function s3rverFile(relative) {
  let packageJson;
  try {
    packageJson = require.resolve('s3rver/package.json');
  } catch (err) {
    throw new StartError('s3rver is not installed in scripts/s3peer: run scripts/install-deps.sh', 1);
  }
  return fs.realpathSync(path.join(path.dirname(packageJson), relative));
}

function readFile(file) {
  try {
    return fs.readFileSync(file);
  } catch (err) {
    throw new StartError(`cannot read ${file}: ${err.message}`, 1);
  }
}

// The pinned source with its date line mended; refuses any other source.
function mendedAuthSource(sourceFile) {
  const source = readFile(sourceFile);
  const digest = crypto.createHash('sha256').update(source).digest('hex');
  if (digest !== PINNED_AUTH_SHA256) {
    throw new StartError(
      `refusing to start: ${sourceFile} is not the authentication module of s3rver 3.7.1 ` +
        `(sha256 ${digest}, expected ${PINNED_AUTH_SHA256}); the date-line mend fits only that version`,
      1,
    );
  }
  const text = source.toString('utf8');
  const at = text.indexOf(FAULTY_DATE_LINE);
  if (at < 0 || text.indexOf(FAULTY_DATE_LINE, at + 1) >= 0) {
    throw new StartError(`refusing to start: the date line to mend is not found once in ${sourceFile}`, 1);
  }
  return text.slice(0, at) + MENDED_DATE_LINE + text.slice(at + FAULTY_DATE_LINE.length);
}

// Compiles the mended source under the module's own file name and puts it into the module
// cache, so that s3rver's router, which requires it by that name, gets the mended copy.
function installMendedAuthModule(sourceFile) {
  const moduleFile = s3rverFile('lib/middleware/authentication.js');
  const source = mendedAuthSource(sourceFile || moduleFile);
  const mended = new Module(moduleFile, module);
  mended.filename = moduleFile;
  mended.paths = Module._nodeModulePaths(path.dirname(moduleFile));
  mended._compile(source, moduleFile);
  mended.loaded = true;
  require.cache[moduleFile] = mended;
}

// Replaces s3rver's built-in key pair; its account model keeps one registry of keys.
function setKeyPair(accessKeyId, secretAccessKey) {
  const AWSAccount = require(s3rverFile('lib/models/account.js'));
  AWSAccount.DUMMY_ACCOUNT.revokeAccessKey('S3RVER');
  AWSAccount.DUMMY_ACCOUNT.createKeyPair(accessKeyId, secretAccessKey);
}

function stopOnSignals(server) {
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    server.httpServer.close(() => process.exit(0));
    // Keep-alive connections would hold the listener open; the tests are done with them.
    server.httpServer.closeAllConnections();
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

async function main() {
  const options = parseOptions(process.argv.slice(2));
  const port = checkOptions(options);
  installMendedAuthModule(options['auth-source']);
  if ('access-key' in options) setKeyPair(options['access-key'], options['secret-key']);

  fs.mkdirSync(options.dir, { recursive: true });
  const S3rver = require('s3rver');
  const server = new S3rver({
    address: '127.0.0.1',
    port,
    silent: true,
    directory: options.dir,
    configureBuckets: [{ name: options.bucket, configs: [] }],
    ...('key' in options ? { key: readFile(options.key), cert: readFile(options.cert) } : {}),
  });
  const address = await server.run();
  stopOnSignals(server);
  process.stdout.write(`listening ${address.port}\n`);
}

main().catch(err => {
  process.stderr.write(`s3peer: ${err instanceof StartError ? err.message : err.stack || err}\n`);
  process.exit(err instanceof StartError ? err.status : 1);
});
