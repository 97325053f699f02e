// A local HTTPS server for client tests: answers every request with 200 "secure".
// Usage: node tls_server.js KEY CERT_CHAIN; prints "<port> <pid>" once listening.
'use strict';
const fs = require('fs');
const https = require('https');
const [key, cert] = process.argv.slice(2);
const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    res.writeHead(200, { 'Content-Length': 6 });
    res.end('secure');
});
server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${server.address().port} ${process.pid}\n`);
});
