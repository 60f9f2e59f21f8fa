// Counts five ticks a second apart, keeping the running total in local
// storage, so that every run goes on from where the last one stopped.
const start = Number(localStorage.getItem('count') || 0);
let count = start;
console.info('Counter starts at ' + start);
const timer = setInterval(() => {
    count += 1;
    localStorage.setItem('count', count);
    console.info('Counter: ' + count);
    if (count - start >= 5) {
        clearInterval(timer);
        console.info('Counter done');
    }
}, 1000);
