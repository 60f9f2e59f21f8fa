// Fetches a JSON document and shows one of its values. The address and the
// key are in local storage ("url", "key"), with a document on the local
// network's test host as the default.
const url = localStorage.getItem('url') || 'http://host.test/value.json';
const key = localStorage.getItem('key') || 'value';

fetch(url)
    .then((response) => {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.json();
    })
    .then((document) => console.info(key + ': ' + JSON.stringify(document[key])))
    .catch((error) => console.error('Fetch failed: ' + error));
