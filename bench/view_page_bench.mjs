// Times a page of scripts/view in headless Chromium over the DevTools protocol, in real time: from navigation
// to the page reporting itself ready, then 20 frames of a turning camera (the page's "frames" option).
//   node --experimental-websocket bench/view_page_bench.mjs page.html [screenshot.png] [--moving]
// --moving times what is drawn while the camera moves (a big mesh's coarse stand-in).
// Without a GPU, Chromium renders WebGL in software: frame times are then an upper bound of a desktop's.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const moving = process.argv.includes( '--moving' );
const [ page, shot ] = process.argv.slice( 2 ).filter( a => a !== '--moving' );
if( !page ) { console.error( 'usage: node --experimental-websocket bench/view_page_bench.mjs page.html [screenshot.png] [--moving]' ); process.exit( 2 ); }
const profile = mkdtempSync( join( tmpdir(), 'tanfield-bench-' ) );
const flags = [ '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader', '--window-size=1000,750', '--remote-debugging-port=0', 'about:blank' ];
if( process.getuid && process.getuid() === 0 ) flags.push( '--no-sandbox' );
const browser = spawn( 'chromium', flags, { stdio: [ 'ignore', 'ignore', 'pipe' ] } );
const endpoint = await new Promise( ( ok, fail ) => {
  let text = '';
  browser.stderr.on( 'data', d => { text += d; const m = text.match( /DevTools listening on (ws:\/\/\S+)/ ); if( m ) ok( m[1] ); } );
  browser.on( 'exit', () => fail( new Error( 'chromium ended: ' + text ) ) );
} );
const socket = new WebSocket( endpoint );
await new Promise( ok => socket.addEventListener( 'open', ok ) );
let next = 0;
const waiting = new Map();
socket.addEventListener( 'message', e => {
  const m = JSON.parse( e.data );
  if( m.id && waiting.has( m.id ) ) { waiting.get( m.id )( m ); waiting.delete( m.id ); }
} );
const send = ( method, params = {}, sessionId ) => new Promise( ok => {
  const id = ++next;
  waiting.set( id, ok );
  socket.send( JSON.stringify( { id, method, params, sessionId } ) );
} );
const { result: { targetId } } = await send( 'Target.createTarget', { url: 'about:blank' } );
const { result: { sessionId } } = await send( 'Target.attachToTarget', { targetId, flatten: true } );
const evaluate = async expression => ( await send( 'Runtime.evaluate', { expression, returnByValue: true }, sessionId ) ).result.result.value;

const started = performance.now();
await send( 'Page.navigate', { url: 'file://' + resolve( page ) + ( moving ? '#frames=moving' : '#frames' ) }, sessionId );
let state = 'loading', text = '';
while( state === 'loading' || state === undefined || state === null ) {
  await new Promise( ok => setTimeout( ok, 50 ) );
  state = await evaluate( "document.getElementById( 'status' ) && document.getElementById( 'status' ).dataset.state" );
  if( performance.now() - started > 180000 ) break;
}
const ready = performance.now() - started;
text = await evaluate( "document.getElementById( 'status' ).textContent" );
const readyMs = await evaluate( "document.getElementById( 'status' ).dataset.readyMs" );
console.log( JSON.stringify( { page, state, status: text, secondsToReady: readyMs / 1000, secondsToReadyAndFrames: +( ready / 1000 ).toFixed( 2 ) } ) );
if( shot ) {
  const { result } = await send( 'Page.captureScreenshot', { format: 'png' }, sessionId );
  writeFileSync( shot, Buffer.from( result.data, 'base64' ) );
}
socket.close();
browser.kill();
await new Promise( ok => browser.on( "exit", ok ) );
await new Promise( ok => setTimeout( ok, 300 ) );
rmSync( profile, { recursive: true, force: true } );
