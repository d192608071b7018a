import Beacon from '../beacon';

export default function Gallery() {
  return (
    <>
      <h1>Gallery</h1>
      <div className="gallery">
        <img src="/meadow.svg" alt="" width="320" height="120" />
        <img src="/logo.svg" alt="" width="120" height="120" />
      </div>
      <Beacon page="/gallery" />
    </>
  );
}
